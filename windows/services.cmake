# The Windows halves of the shell's services, over the portable logic in
# shell/: each takes the window handles or hooks it needs from the caller.
add_library(pondel_win_shell
  src/registry.cpp)
add_library(pondel::win_shell ALIAS pondel_win_shell)
target_include_directories(pondel_win_shell PUBLIC include)
target_link_libraries(pondel_win_shell PUBLIC pondel::shell pondel_win32 advapi32
  PRIVATE pondel::options)

pondel_add_test(NAME windows_registry_tests SOURCES tests/registry_test.cpp LIBS pondel::win_shell)
