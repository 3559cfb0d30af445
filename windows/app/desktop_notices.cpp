/*
 * Ties the control window to three system sources while the object lives. Session and display
 * changes arrive as messages to that window, whereas foreground changes reach a callback that
 * pushes a notice onto the shell's queue.
 */
#include "desktop_notices.hpp"

#include <wtsapi32.h>

#include "shell/loop_queues.hpp"
#include "windows/sdk_gaps.hpp"

namespace win {

namespace {

void CALLBACK foreground_changed(HWINEVENTHOOK /*hook*/, DWORD /*event*/, HWND /*window*/,
                                 LONG /*object*/, LONG /*child*/, DWORD /*thread*/,
                                 DWORD /*time*/) {
  // Out of context: delivered through this thread's message loop.
  shell::push_notice(shell::notice::ForegroundChanged{});
}

}  // namespace

DesktopNotices::DesktopNotices(HWND control) : control_(control) {
  session_registered_ = WTSRegisterSessionNotification(control, NOTIFY_FOR_THIS_SESSION) != 0;
  register_display_state();
  // The event given as both ends of the range limits the hook to it, and the two zeros cover every
  // process and thread.
  foreground_hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                     foreground_changed, 0, 0, WINEVENT_OUTOFCONTEXT);
}

// The window must still exist here, because the session registration is withdrawn by its handle.
DesktopNotices::~DesktopNotices() {
  if (foreground_hook_ != nullptr) UnhookWinEvent(foreground_hook_);
  if (display_state_ != nullptr) UnregisterPowerSettingNotification(display_state_);
  if (session_registered_) WTSUnRegisterSessionNotification(control_);
}

void DesktopNotices::register_display_state() {
  // Without this release a second call would lose the old handle and leave two registrations
  // active.
  if (display_state_ != nullptr) UnregisterPowerSettingNotification(display_state_);
  display_state_ = RegisterPowerSettingNotification(control_, &guid_console_display_state,
                                                    DEVICE_NOTIFY_WINDOW_HANDLE);
}

}  // namespace win
