// The monitors as the shell's placement sees them (shell/monitor.hpp).
//
// Threads: any thread; the shell calls it on the main thread.
#pragma once

#include <vector>

#include "shell/monitor.hpp"

namespace win {

// Every monitor of the desktop in enumeration order: device name, monitor
// and work rectangles, effective DPI (96 when it cannot be had), primary.
// A monitor the system will not describe is left out.
std::vector<shell::Monitor> collect_monitors();

}  // namespace win
