// What the desktop's state looks like to Windows: the queries the shell's
// pause logic asks (AppHost), the registrations that make the control window
// receive session, display-power and foreground notices, and the translation
// of those messages into the shell's DesktopNotice values.
//
// Threads: the main thread. The foreground hook's callback runs on it inside
// message dispatch and only pushes a notice onto the thread's queue.
#pragma once

#include <windows.h>

#include <optional>

#include "shell/loop_queues.hpp"

namespace win {

// SHQueryUserNotificationState says a Direct3D full-screen application runs
// (QUNS_RUNNING_D3D_FULL_SCREEN); any other state and any failure: false.
bool full_screen_game();
// GetSystemPowerStatus succeeds and its SystemStatusFlag is 1.
bool battery_saver();
// Seconds since the user's last input (GetLastInputInfo against
// GetTickCount, wrapping 32-bit difference); 0 on failure.
double idle_seconds();

// WM_POWERBROADCAST: suspend, resume, or the console display's state (on
// when its first data byte is not 0); nothing for anything else.
std::optional<shell::DesktopNotice> power_notice(WPARAM event, LPARAM setting);
// WM_WTSSESSION_CHANGE: locked for a lock or a console disconnect, unlocked
// for an unlock or a console connect; nothing for the other events (remote
// connections, logon, logoff and the rest).
std::optional<shell::DesktopNotice> session_notice(WPARAM event);

// The control window's registrations, undone by the destructor. Each fails
// quietly.
class DesktopWatch {
 public:
  // Session changes for this session, the console display's state, and the
  // foreground hook (out of context, other processes only).
  explicit DesktopWatch(HWND control);
  ~DesktopWatch();
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // Drops the display registration and registers again (after waking).
  void register_display_notification();

 private:
  friend struct DesktopWatchProbe;  // the tests' view of the registrations

  HWND control_;
  bool session_ = false;
  HPOWERNOTIFY display_ = nullptr;
  HWINEVENTHOOK hook_ = nullptr;
};

}  // namespace win
