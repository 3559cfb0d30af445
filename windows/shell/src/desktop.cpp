/*
 * Answers three questions about the desktop on request (full-screen game, battery saver, idle
 * time) and turns system events into shell notices. DesktopWatch registers the control window for
 * session and display events and sets the foreground hook. The messages that follow are decoded by
 * session_notice and power_notice, with PowerNotices::take filtering the latter, while foreground
 * changes skip the window and are pushed as notices from the hook's callback. Session registration
 * may fail at first, so a timer repeats it until it succeeds.
 */
#include "windows/desktop.hpp"

#include <windows.h>

#include <cstring>
#include <string>
#include <variant>

#include <shellapi.h>
#include <wtsapi32.h>

#include "shell/log.hpp"
#include "windows/error.hpp"

namespace win {
namespace {

// {6FE69556-704A-47A0-8F24-C28D936FDA47}; mingw's headers declare it without storage.
constexpr GUID console_display_state = {
    0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

void CALLBACK on_foreground(HWINEVENTHOOK /*hook*/, DWORD /*event*/, HWND /*window*/,
                            LONG /*object*/, LONG /*child*/, DWORD /*thread*/, DWORD /*time*/) {
  shell::push_notice(shell::notice::ForegroundChanged{});
}

}  // namespace

bool full_screen_game() {
  QUERY_USER_NOTIFICATION_STATE state{};
  return SUCCEEDED(SHQueryUserNotificationState(&state)) && state == QUNS_RUNNING_D3D_FULL_SCREEN;
}

bool battery_saver() {
  SYSTEM_POWER_STATUS status{};
  // Reserved1 is SystemStatusFlag in mingw's declaration.
  return GetSystemPowerStatus(&status) != FALSE && status.Reserved1 == 1;
}

double idle_seconds() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return 0.0;
  // Unsigned subtraction stays right across the wrap: a count of 0x10 with the last input at
  // 0xFFFFFFF0 gives 0x20, so 32 ms or 0.032 s.
  const DWORD since = GetTickCount() - info.dwTime;  // wraps like the tick count
  return static_cast<double>(since) / 1000.0;
}

std::optional<shell::DesktopNotice> power_notice(WPARAM event, LPARAM setting) {
  switch (event) {
    case PBT_APMSUSPEND:
      return shell::notice::Suspend{};
    case PBT_APMRESUMESUSPEND:
    // One wake-up can deliver both resume events, and each gives a Resume here; PowerNotices::take
    // drops the second.
    case PBT_APMRESUMEAUTOMATIC:
      return shell::notice::Resume{};
    case PBT_POWERSETTINGCHANGE: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries a pointer
      const auto* data = reinterpret_cast<const POWERBROADCAST_SETTING*>(setting);
      // Other power settings arrive under the same event, so the GUID decides. The length check
      // must precede the read of Data[0] below.
      if (data == nullptr || data->DataLength == 0 ||
          std::memcmp(&data->PowerSetting, &console_display_state, sizeof(GUID)) != 0) {
        return std::nullopt;
      }
      // Only 0 means off; a dimmed display (2) still counts as on.
      return shell::notice::DisplayState{data->Data[0] != 0};
    }
    default:
      return std::nullopt;
  }
}

std::optional<shell::DesktopNotice> session_notice(WPARAM event) {
  switch (event) {
    case WTS_SESSION_LOCK:
    case WTS_CONSOLE_DISCONNECT:
      return shell::notice::SessionLocked{};
    case WTS_SESSION_UNLOCK:
    case WTS_CONSOLE_CONNECT:
      return shell::notice::SessionUnlocked{};
    default:
      return std::nullopt;
  }
}

// Lets one Resume through per Suspend: Suspend, automatic resume, resume after suspend comes out
// as Suspend, Resume, nothing. Display notices pass without touching the flag.
std::optional<shell::DesktopNotice> PowerNotices::take(WPARAM event, LPARAM setting) {
  std::optional<shell::DesktopNotice> notice = power_notice(event, setting);
  if (!notice) return notice;
  if (std::holds_alternative<shell::notice::Suspend>(*notice)) {
    resumed_ = false;
  } else if (std::holds_alternative<shell::notice::Resume>(*notice)) {
    if (resumed_) return std::nullopt;
    resumed_ = true;
  }
  return notice;
}

// The watch's address serves as the timer id, so the object must stay where it is while the timer
// runs.
DesktopWatch::DesktopWatch(HWND control, SessionRetry retry) : control_(control), retry_(retry) {
  if (retry_.attempt == nullptr) retry_.attempt = WTSRegisterSessionNotification;
  if (!try_session()) {
    // The timer's id is this watch, which the timer procedure is handed back.
    retrying_ = SetTimer(control_, reinterpret_cast<UINT_PTR>(this), retry_.every_ms,
                         &DesktopWatch::retry_session) != 0;
  }
  register_display_notification();
  // Out of context, the callback runs on this thread while it pumps messages, so no DLL is needed.
  // Windows of this process raise no notice.
  hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_foreground,
                          0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
}

// Logs only the first failure and a success that came late, so the repeating timer does not fill
// the log.
bool DesktopWatch::try_session() {
  ++session_attempts_;
  session_ = retry_.attempt(control_, NOTIFY_FOR_THIS_SESSION) != FALSE;
  if (session_) {
    if (session_attempts_ > 1) {
      shell::log("app",
                 "session notices: registered at attempt " + std::to_string(session_attempts_));
    }
    return true;
  }
  if (session_attempts_ == 1) {
    shell::log("app", "session notices: not registered yet (" + error_text(GetLastError()) +
                          "); trying again every " + std::to_string(retry_.every_ms) + " ms");
  }
  return false;
}

void CALLBACK DesktopWatch::retry_session(HWND control, UINT /*message*/, UINT_PTR id,
                                          DWORD /*time*/) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the id is the watch that set the timer
  auto* watch = reinterpret_cast<DesktopWatch*>(id);
  if (!watch->try_session()) return;
  KillTimer(control, id);
  // Tells the destructor that no timer is left to kill.
  watch->retrying_ = false;
}

// Undoes only what succeeded. The timer must go, since its id would otherwise point to a destroyed
// watch.
DesktopWatch::~DesktopWatch() {
  if (retrying_) KillTimer(control_, reinterpret_cast<UINT_PTR>(this));
  if (hook_ != nullptr) UnhookWinEvent(hook_);
  if (display_ != nullptr) UnregisterPowerSettingNotification(display_);
  if (session_) WTSUnRegisterSessionNotification(control_);
}

void DesktopWatch::register_display_notification() {
  // Dropping the earlier registration first lets this be called again without leaking a handle or
  // doubling the notices.
  if (display_ != nullptr) UnregisterPowerSettingNotification(display_);
  display_ = RegisterPowerSettingNotification(control_, &console_display_state,
                                              DEVICE_NOTIFY_WINDOW_HANDLE);
}

}  // namespace win
