# pondel_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable
# whose cases CTest lists one by one.
include(GoogleTest)

# The loopback servers of the tests run on Debian's Python, also for the Windows
# build, whose programs reach them over loopback from inside Wine.
find_program(PONDEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PONDEL_PYTHON)
  find_program(PONDEL_PYTHON NAMES python3 REQUIRED)
endif()

if(WIN32 AND NOT TARGET GTest::gtest_main)
  include(cmake/WindowsGTest.cmake)
endif()

function(pondel_add_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pondel::options)
  if(CMAKE_CROSSCOMPILING)
    # Discovery would run the program at build time; under Wine that is slow, so list it once at test time.
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES)
  else()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
  endif()
endfunction()
