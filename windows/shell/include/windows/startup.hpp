// What the entry asks of the system before any window exists: the
// environment, the console, DPI awareness, the command line, where the
// program and the temporary folder are, and the one error the user sees.
//
// Threads: the main thread at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/environment.hpp"

namespace win {

// The process's environment block as it is now; none when the system gives
// no block.
std::optional<shell::Environment> environment_snapshot();

// Standard error reaches the console of the program that started this one,
// when there is such a console. Every failure is ignored.
void attach_parent_console();

// Per-monitor DPI awareness (v2): window sizes and positions are physical
// pixels from here on. A system that refuses is left as it is.
void become_per_monitor_dpi_aware();

// The command line as the system gave it, in UTF-8.
std::string command_line();

// The module's file name; "character-app.exe" when the system cannot tell.
std::string executable_path();

// The system's temporary folder (GetTempPath2W where it exists).
std::string temp_folder();

// The message box of a start that cannot go on: no owner, caption "Pondel",
// top-most. Returns when the user dismissed it.
void show_start_error(std::string_view text);

}  // namespace win
