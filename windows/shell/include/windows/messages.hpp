// The messages posted to the control window: by other threads of this
// process (wake) and by later starts of the same character. The
// notification-area icon's (WM_APP + 2) is in tray.hpp.
#pragma once

#include <windows.h>

namespace win {

inline constexpr UINT wm_app_wake = WM_APP + 1;          // wParam 0: only wakes the loop
inline constexpr UINT wm_app_launched = WM_APP + 3;      // a second start was refused
inline constexpr UINT wm_app_rescue_test = WM_APP + 4;   // wParam 1, 2 or 3: crash self-tests
inline constexpr UINT wm_app_quit_running = WM_APP + 5;  // wParam 1: uninstall, else reinstall

}  // namespace win
