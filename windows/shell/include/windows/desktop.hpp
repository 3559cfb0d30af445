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

// The power notices of one control window. Windows sends
// PBT_APMRESUMEAUTOMATIC on every wake and PBT_APMRESUMESUSPEND as well when
// the user woke it, in either order: one wake is one Resume, the first resume
// after a suspend (or, with no suspend seen, the first at all).
class PowerNotices {
 public:
  std::optional<shell::DesktopNotice> take(WPARAM event, LPARAM setting);

 private:
  bool resumed_ = false;  // a Resume was given since the last suspend
};
// WM_WTSSESSION_CHANGE: locked for a lock or a console disconnect, unlocked
// for an unlock or a console connect; nothing for the other events (remote
// connections, logon, logoff and the rest).
std::optional<shell::DesktopNotice> session_notice(WPARAM event);

// WTSRegisterSessionNotification's shape: registers `control` for this
// session's changes; false with the thread's last error on failure.
using RegisterSession = BOOL(WINAPI*)(HWND control, DWORD flags);

struct SessionRetry {
  RegisterSession attempt = nullptr;  // null: WTSRegisterSessionNotification
  UINT every_ms = 2000;
};

// The control window's registrations, undone by the destructor. The display
// and foreground ones fail quietly. The session one fails with
// RPC_S_INVALID_BINDING while Remote Desktop Services are not ready yet,
// which a start at login can come before: it is tried again on a timer of
// the control window until it succeeds (the timer runs in message dispatch).
class DesktopWatch {
 public:
  // Session changes for this session, the console display's state, and the
  // foreground hook (out of context, other processes only).
  explicit DesktopWatch(HWND control, SessionRetry retry = {});
  ~DesktopWatch();
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // Drops the display registration and registers again (after waking).
  void register_display_notification();

 private:
  friend struct DesktopWatchProbe;  // the tests' view of the registrations

  static void CALLBACK retry_session(HWND control, UINT message, UINT_PTR id, DWORD time);
  bool try_session();

  HWND control_;
  SessionRetry retry_;
  bool session_ = false;
  bool retrying_ = false;  // the retry timer runs
  int session_attempts_ = 0;
  HPOWERNOTIFY display_ = nullptr;
  HWINEVENTHOOK hook_ = nullptr;
};

}  // namespace win
