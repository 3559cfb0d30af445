// The control window's registrations for the desktop's notices: session
// changes, the console display's state, and the foreground window changing
// (pushed as ForegroundChanged). Each failure is ignored: the notice then
// simply never comes.
//
// Threads: the main thread only.
#pragma once

#include <windows.h>

namespace win {

class DesktopNotices {
 public:
  explicit DesktopNotices(HWND control);
  ~DesktopNotices();
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  // Registers for the display state anew (after waking).
  void register_display_state();

 private:
  HWND control_;
  bool session_registered_ = false;
  HPOWERNOTIFY display_state_ = nullptr;
  HWINEVENTHOOK foreground_hook_ = nullptr;
};

}  // namespace win
