// The program's entry: start-up in its fixed order (the process-level steps
// of process_start.hpp, then the window-level ones), the message loop, and
// the quit sequence. Returns the process's exit code. Every exit before the
// loop returns without writing the settings.
//
// Threads: the main thread, once.
#pragma once

namespace win {

int run_app();

}  // namespace win
