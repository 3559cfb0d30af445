// The messages posted to the control window: by other threads of this
// process (wake), by the notification-area icon, and by later starts of the
// same character.
#pragma once

#include <windows.h>

namespace win {

inline constexpr UINT wm_app_wake = WM_APP + 1;          // wParam 0: only wakes the loop
inline constexpr UINT wm_app_tray = WM_APP + 2;          // wParam: icon id; lParam: mouse message
inline constexpr UINT wm_app_launched = WM_APP + 3;      // a second start was refused
inline constexpr UINT wm_app_rescue_test = WM_APP + 4;   // wParam 1, 2 or 3: crash self-tests
inline constexpr UINT wm_app_quit_running = WM_APP + 5;  // wParam 1: uninstall, else reinstall

// The control window's timer that ticks while the menu's modal loop runs.
inline constexpr UINT_PTR menu_tick_timer = 1;

}  // namespace win
