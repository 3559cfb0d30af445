# The Windows halves of the shell's services, over the portable logic in
# shell/: each takes the window handles or hooks it needs from the caller.
add_library(pondel_win_shell
  src/registry.cpp
  src/crash_hooks.cpp
  src/tray.cpp
  src/menu.cpp
  src/desktop.cpp)
add_library(pondel::win_shell ALIAS pondel_win_shell)
target_include_directories(pondel_win_shell PUBLIC include)
target_link_libraries(pondel_win_shell PUBLIC pondel::shell pondel_win32 advapi32 shell32 user32 wtsapi32
  PRIVATE pondel::options)

pondel_add_test(NAME windows_registry_tests SOURCES tests/registry_test.cpp LIBS pondel::win_shell)

# Built with this on, a program accepts the rescue's test stops without APP_DEBUG.
option(PONDEL_RESCUE_TEST_STOPS "Accept WM_APP_RESCUE_TEST without APP_DEBUG" OFF)
if(PONDEL_RESCUE_TEST_STOPS)
  set_source_files_properties(src/crash_hooks.cpp PROPERTIES COMPILE_DEFINITIONS
    PONDEL_RESCUE_TEST_STOPS=1)
endif()

add_executable(windows_crash_probe WIN32 tests/crash_probe.cpp)
target_link_libraries(windows_crash_probe PRIVATE pondel::win_shell pondel::options)
pondel_add_test(NAME windows_crash_tests SOURCES tests/crash_test.cpp LIBS pondel::win_shell)
add_dependencies(windows_crash_tests windows_crash_probe)


# Tests that move the pointer, send input or open menus: every program of one
# Wine prefix shares its input and foreground, so these run one at a time
# (any test of the kind can take the same lock).
function(pondel_add_desktop_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
    pondel::options)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES RESOURCE_LOCK wine_desktop TIMEOUT 120)
endfunction()

pondel_add_desktop_test(NAME windows_tray_tests SOURCES tests/tray_test.cpp tests/menu_test.cpp
  LIBS pondel::win_shell)
pondel_add_desktop_test(NAME windows_desktop_tests SOURCES tests/desktop_test.cpp
  LIBS pondel::win_shell)
