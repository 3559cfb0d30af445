# Test of pondel_check_headers() on the fixture project beside this file: the
# good header builds, and each faulty one fails the build naming its header.
#   cmake -DBINARY_DIR=dir -DCXX=compiler -DGENERATOR=gen -P header_check.cmake
set(source ${CMAKE_CURRENT_LIST_DIR}/header-check)

function(build_case case)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${BINARY_DIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
      -DFIXTURE_CASE=${case}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fixture (${case}) did not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(build_rc ${rc} PARENT_SCOPE)
  set(build_out "${out}" PARENT_SCOPE)
endfunction()

build_case(good)
if(NOT build_rc EQUAL 0)
  message(FATAL_ERROR "the good header failed its check:\n${build_out}")
endif()

foreach(case IN ITEMS missing_include missing_guard)
  build_case(${case})
  if(build_rc EQUAL 0)
    message(FATAL_ERROR "the check let ${case}.hpp through:\n${build_out}")
  endif()
  # The library's own source builds with the faulty header; the generated
  # translation unit of the check must be the one that fails.
  if(NOT build_out MATCHES "header-check/fixture_header_check/fixture/${case}\\.hpp\\.cpp"
     OR NOT build_out MATCHES "fixture/${case}\\.hpp:[0-9]+")
    message(FATAL_ERROR "the build of ${case} failed elsewhere than in its header check:\n${build_out}")
  endif()
  message(STATUS "${case}.hpp refused, as it should be")
endforeach()
