#include <windows.h>

#include "entry.hpp"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  // The command line is read again in UTF-16 by the entry.
  return win::run_app();
}
