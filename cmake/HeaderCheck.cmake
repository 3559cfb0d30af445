# Every public header must compile on its own: a header that leans on what its
# users happened to include before it breaks the first user who does not.
#
# pondel_check_headers(NAME name BASE dir TARGET target HEADERS header...)
#   Builds each header in a translation unit of its own that includes only it
#   (twice, so that a missing #pragma once shows too), with the include paths
#   and options of TARGET, the library whose public headers they are.  BASE is
#   the include folder the headers are named relative to.  Part of the default
#   build, so a broken header fails the build.
function(pondel_check_headers)
  cmake_parse_arguments(ARG "" "NAME;BASE;TARGET" "HEADERS" ${ARGN})
  set(sources)
  foreach(header IN LISTS ARG_HEADERS)
    file(RELATIVE_PATH name ${ARG_BASE} ${header})
    set(source ${CMAKE_BINARY_DIR}/header-check/${ARG_NAME}/${name}.cpp)
    # CONFIGURE rewrites the file only when its text changes, so a new
    # configure does not rebuild every check.
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${name}\"\n#include \"${name}\"\n")
    list(APPEND sources ${source})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${ARG_NAME} OBJECT ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_TARGET})
  if(TARGET pondel::options)
    target_link_libraries(${ARG_NAME} PRIVATE pondel::options)
  endif()
endfunction()

# The source folders this build added, at any depth below `dir`.
function(pondel_added_folders dir out)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(all ${subdirs})
  foreach(subdir IN LISTS subdirs)
    pondel_added_folders(${subdir} below)
    list(APPEND all ${below})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# pondel_check_all_headers(): every include/**/*.hpp of a library folder of
# the source tree (<folder>/include, or <folder>/<library>/include where a
# folder holds several libraries, as windows/ does), each folder's headers
# with the library of that folder that publishes the include folder.  Call it
# after every add_subdirectory().  A folder whose library is not part of this
# build (windows/ outside the Windows build) is left out.
function(pondel_check_all_headers)
  file(GLOB include_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/*/include
    ${CMAKE_SOURCE_DIR}/*/*/include)
  pondel_added_folders(${CMAKE_SOURCE_DIR} added)
  foreach(include_dir IN LISTS include_dirs)
    if(NOT IS_DIRECTORY ${include_dir})
      continue()
    endif()
    get_filename_component(folder ${include_dir} DIRECTORY)
    file(RELATIVE_PATH module ${CMAKE_SOURCE_DIR} ${folder})
    if(module MATCHES "^build(/|$)")
      continue()
    endif()
    # Globbed at build time too, so a new header is checked without a manual configure.
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${include_dir}/*.hpp)
    if(NOT headers)
      continue()
    endif()
    set(owner)
    if(folder IN_LIST added)
      get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs AND include_dir IN_LIST dirs)
          set(owner ${target})
          break()
        endif()
      endforeach()
    endif()
    if(NOT owner)
      message(STATUS "Header check: no library of this build publishes ${module}/include; left out")
      continue()
    endif()
    string(REPLACE "/" "_" check_name ${module})
    pondel_check_headers(NAME pondel_header_check_${check_name} BASE ${include_dir} TARGET ${owner}
      HEADERS ${headers})
  endforeach()
endfunction()
