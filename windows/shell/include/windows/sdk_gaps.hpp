// Declarations that mingw-w64's headers lack, for the few calls the shell
// makes that need them. Include after <windows.h>.
#pragma once

#include <windows.h>

namespace win {

// CreateWaitableTimerExW: a timer that resolves better than the system tick.
inline constexpr DWORD create_waitable_timer_high_resolution = 0x00000002;

// DwmSetWindowAttribute: the window's corners, and their value "do not round".
inline constexpr DWORD dwmwa_window_corner_preference = 33;
inline constexpr DWORD dwmwcp_do_not_round = 1;

}  // namespace win
