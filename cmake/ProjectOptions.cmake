# Compiler settings shared by every target of the project.
add_library(pondel_options INTERFACE)
add_library(pondel::options ALIAS pondel_options)

target_compile_options(pondel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough>)
if(PONDEL_WERROR)
  target_compile_options(pondel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s own
  # `"literal" + std::string&&` once it is inlined (fixed in GCC 13); the
  # Release builds (the Windows one) would otherwise fail on correct code.
  target_compile_options(pondel_options INTERFACE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-restrict>)
endif()

if(PONDEL_SANITIZE)
  # Applied globally so that every library, test and tool shares one runtime.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PONDEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(PONDEL_SANITIZE OR PONDEL_TSAN)
  # GCC 12 at -O1 with sanitizers reports false -Wmaybe-uninitialized where a
  # std::variant (json::Value) is moved; optimised builds keep the warning.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()

if(PONDEL_FUZZ)
  # Coverage instrumentation everywhere, so the fuzzers see into the libraries;
  # only the fuzz targets link libFuzzer's main (pondel_add_fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# pondel_add_fuzzer(NAME name SOURCES ... LIBS ... [MAX_TOTAL_TIME seconds])
# MAX_TOTAL_TIME bounds the smoke run by time instead of by a number of runs.
function(pondel_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;MAX_TOTAL_TIME" "SOURCES;LIBS" ${ARGN})
  if(NOT PONDEL_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} pondel::options)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  # A short bounded run from the seeds keeps the target working; long runs are by hand.
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${ARG_NAME}_seeds)
  # New inputs go to the first folder, so that one is in the build tree.
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  if(ARG_MAX_TOTAL_TIME)
    set(bound -max_total_time=${ARG_MAX_TOTAL_TIME})
  else()
    set(bound -runs=20000)
  endif()
  add_test(NAME ${ARG_NAME}_smoke COMMAND ${ARG_NAME} ${bound} -max_len=4096 ${corpus} ${seeds})
endfunction()

if(WIN32)
  # Text is UTF-8 throughout; wide strings appear only at Windows calls.
  target_compile_definitions(pondel_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
