/*
 * Checks how power and session events become shell notices, what the desktop queries answer, and
 * that DesktopWatch gets its registrations. The notice tests are tables fed straight into the
 * functions, without a window. The watch tests need a real hidden window that outlives the watch,
 * and they read its members through DesktopWatchProbe. The query tests ask the desktop they run
 * on, so their results depend on it.
 */
#include "windows/desktop.hpp"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shellapi.h>
#include <wtsapi32.h>

namespace win {

// What the watch registered, which Windows does not tell.
struct DesktopWatchProbe {
  static bool session_registered(const DesktopWatch& w) { return w.session_; }
  static bool display_registered(const DesktopWatch& w) { return w.display_ != nullptr; }
  static bool foreground_hooked(const DesktopWatch& w) { return w.hook_ != nullptr; }
  static int session_attempts(const DesktopWatch& w) { return w.session_attempts_; }
};

}  // namespace win

namespace {

using win::DesktopWatchProbe;

// {6FE69556-704A-47A0-8F24-C28D936FDA47}
constexpr GUID display_state = {
    0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
// GUID_ACDC_POWER_SOURCE, some other setting.
constexpr GUID power_source = {
    0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};

// A POWERBROADCAST_SETTING with `data` after its header.
std::vector<std::uint8_t> setting(const GUID& guid, std::vector<std::uint8_t> data) {
  POWERBROADCAST_SETTING header{};
  header.PowerSetting = guid;
  header.DataLength = static_cast<DWORD>(data.size());
  // `sizeof header` already counts the one-byte Data member and padding, so the buffer is slightly
  // larger than needed. With 4 data bytes it has 28 bytes, and the data sits at offsets 20 to 23.
  std::vector<std::uint8_t> bytes(sizeof header + data.size());
  // The header goes in first, since its own Data byte and padding would otherwise overwrite the
  // start of the payload.
  std::memcpy(bytes.data(), &header, sizeof header);
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) {
    std::memcpy(bytes.data() + offsetof(POWERBROADCAST_SETTING, Data), data.data(), data.size());
  }
  return bytes;
}

TEST(PowerNotices, SuspendResumeAndTheConsoleDisplay) {
  using shell::DesktopNotice;
  namespace notice = shell::notice;
  EXPECT_EQ(win::power_notice(PBT_APMSUSPEND, 0), DesktopNotice(notice::Suspend{}));
  EXPECT_EQ(win::power_notice(PBT_APMRESUMESUSPEND, 0), DesktopNotice(notice::Resume{}));
  EXPECT_EQ(win::power_notice(PBT_APMRESUMEAUTOMATIC, 0), DesktopNotice(notice::Resume{}));
  // A power event with no matching notice gives nothing, not some default.
  EXPECT_EQ(win::power_notice(PBT_APMPOWERSTATUSCHANGE, 0), std::nullopt);

  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<DesktopNotice> expected;
  };
  // Only 0 means off; 1 and the dimmed 2 both count as on. A display setting without data, or
  // another setting with the same data, must give nothing.
  const Case cases[] = {
      {setting(display_state, {0, 0, 0, 0}), notice::DisplayState{false}},
      {setting(display_state, {1, 0, 0, 0}), notice::DisplayState{true}},
      {setting(display_state, {2, 0, 0, 0}), notice::DisplayState{true}},  // dimmed
      {setting(display_state, {}), std::nullopt},
      {setting(power_source, {0, 0, 0, 0}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The LPARAM is a bare pointer into the row's bytes, valid because `cases` outlives the loop.
    EXPECT_EQ(win::power_notice(PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(c.bytes.data())),
              c.expected);
  }
  // A null pointer in place of the setting must give nothing and must not be read through.
  EXPECT_EQ(win::power_notice(PBT_POWERSETTINGCHANGE, 0), std::nullopt);
}

TEST(SessionNotices, LockAndConsoleDisconnectLockUnlockAndConnectUnlock) {
  using shell::DesktopNotice;
  namespace notice = shell::notice;
  struct Case {
    WPARAM event;
    std::optional<DesktopNotice> expected;
  };
  // Only console connection and locking change the state. Remote connection, logon and logoff give
  // nothing, and neither does 0, which is no session event.
  const Case cases[] = {
      {WTS_CONSOLE_CONNECT, notice::SessionUnlocked{}},
      {WTS_CONSOLE_DISCONNECT, notice::SessionLocked{}},
      {WTS_REMOTE_CONNECT, std::nullopt},
      {WTS_REMOTE_DISCONNECT, std::nullopt},
      {WTS_SESSION_LOGON, std::nullopt},
      {WTS_SESSION_LOGOFF, std::nullopt},
      {WTS_SESSION_LOCK, notice::SessionLocked{}},
      {WTS_SESSION_UNLOCK, notice::SessionUnlocked{}},
      {WTS_SESSION_REMOTE_CONTROL, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win::session_notice(c.event), c.expected) << c.event;
}

// One wake, however Windows reports it, is one Resume.
TEST(PowerNotices, OneResumePerSuspend) {
  struct Case {
    const char* what;
    std::vector<WPARAM> events;
    std::string expected;  // S: suspend, R: resume
  };
  // In the first row the suspend gives S, the automatic resume gives R and the second resume gives
  // nothing, hence "SR". The row without a suspend must still give one R, so a new object has to
  // accept a resume as its first event.
  const Case cases[] = {
      {"woken by the user: automatic, then suspend",
       {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND},
       "SR"},
      {"the other order", {PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC}, "SR"},
      {"woken by a timer: automatic alone", {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}, "SR"},
      {"two nights",
       {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND, PBT_APMSUSPEND,
        PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC},
       "SRSR"},
      {"a wake whose suspend was not seen", {PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}, "R"},
      {"other events pass by",
       {PBT_APMSUSPEND, PBT_APMPOWERSTATUSCHANGE, PBT_APMRESUMEAUTOMATIC, PBT_APMPOWERSTATUSCHANGE,
        PBT_APMRESUMESUSPEND},
       "SR"},
  };
  for (const Case& c : cases) {
    // A new object for each row, since it remembers earlier events and one row's last resume would
    // affect the next.
    win::PowerNotices power;
    std::string seen;
    for (const WPARAM event : c.events) {
      if (auto notice = power.take(event, 0)) {
        // Whatever is not a Suspend is written as R, so a notice of a wrong kind is not told apart
        // here.
        seen += std::holds_alternative<shell::notice::Suspend>(*notice) ? 'S' : 'R';
      }
    }
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

// Under Wine the notification state is never a full-screen game, and no
// battery saver is on.
TEST(DesktopQueries, WhatWineReports) {
  QUERY_USER_NOTIFICATION_STATE state{};
  const HRESULT queried = SHQueryUserNotificationState(&state);
  RecordProperty("notification_state", static_cast<int>(state));
  // This line holds on any desktop, as it compares with a direct query and expects false when that
  // query fails. The two after it fix the answers for the Wine desktop named above.
  EXPECT_EQ(win::full_screen_game(), SUCCEEDED(queried) && state == QUNS_RUNNING_D3D_FULL_SCREEN);
  EXPECT_FALSE(win::full_screen_game());
  EXPECT_FALSE(win::battery_saver());
}

TEST(DesktopQueries, IdleTimeStartsAgainAtInput) {
  INPUT nudge{};
  nudge.type = INPUT_MOUSE;
  nudge.mi.dwFlags = MOUSEEVENTF_MOVE;
  nudge.mi.dx = 1;
  ASSERT_EQ(SendInput(1, &nudge, sizeof nudge), 1U);
  // Lets the idle time grow well above zero, so that the drop after the second nudge stands out.
  Sleep(400);
  const double before = win::idle_seconds();
  EXPECT_GT(before, 0.0);
  // Moves back by the same step. Comparing the two readings avoids a fixed limit that a slow
  // machine could miss.
  nudge.mi.dx = -1;
  ASSERT_EQ(SendInput(1, &nudge, sizeof nudge), 1U);
  const double after = win::idle_seconds();
  EXPECT_LT(after, before);
  EXPECT_GE(after, 0.0);
}

// A hidden control window as the program makes it.
HWND control_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Pondel.desktop-test";
  // The result is not checked: the second test to call this finds the class already registered,
  // and the window is made from that first registration. A real failure shows as a null window,
  // which the callers assert on.
  RegisterClassExW(&window_class);
  return CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                         nullptr, nullptr, window_class.hInstance, nullptr);
}

TEST(DesktopWatch, RegistersAndRegistersTheDisplayAgain) {
  HWND control = control_window();
  ASSERT_NE(control, nullptr);
  {
    // The inner scope destroys the watch while its window still exists; DestroyWindow comes after
    // it.
    win::DesktopWatch watch(control);
    RecordProperty("session_registered", DesktopWatchProbe::session_registered(watch));
    RecordProperty("display_registered", DesktopWatchProbe::display_registered(watch));
    EXPECT_TRUE(DesktopWatchProbe::foreground_hooked(watch));
    EXPECT_TRUE(DesktopWatchProbe::session_registered(watch));
    EXPECT_TRUE(DesktopWatchProbe::display_registered(watch));
    // Registering a second time must leave the watch with a display registration again, not with
    // an empty handle.
    watch.register_display_notification();
    EXPECT_TRUE(DesktopWatchProbe::display_registered(watch));
  }
  DestroyWindow(control);
}

// What WTSRegisterSessionNotification does while Remote Desktop Services
// are not ready: fails with RPC_S_INVALID_BINDING, here for the first three
// attempts; then the real call.
int failures_left = 0;
// A plain function with the signature of the real call, so it has no object to keep its count in;
// hence the global, which the test sets before it creates the watch.
BOOL WINAPI not_ready_yet(HWND control, DWORD flags) {
  if (failures_left > 0) {
    --failures_left;
    SetLastError(RPC_S_INVALID_BINDING);
    return FALSE;
  }
  return WTSRegisterSessionNotification(control, flags);
}

TEST(DesktopWatch, SessionRegistrationIsTriedAgainUntilItSucceeds) {
  HWND control = control_window();
  ASSERT_NE(control, nullptr);
  failures_left = 3;
  {
    win::DesktopWatch watch(control, {not_ready_yet, 20});
    // Registration has not succeeded by the end of the constructor, so success can only come from
    // a later attempt.
    EXPECT_FALSE(DesktopWatchProbe::session_registered(watch));
    // The retries run in message dispatch, as in the program's loop.
    const ULONGLONG until = GetTickCount64() + 5000;
    while (!DesktopWatchProbe::session_registered(watch) && GetTickCount64() < until) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
      // Waits at most 10 ms, so the loop looks at its 5-second limit again even when no message
      // arrives.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    EXPECT_TRUE(DesktopWatchProbe::session_registered(watch));
    // Three refused attempts and the one passed on to the real call make four.
    EXPECT_EQ(DesktopWatchProbe::session_attempts(watch), 4);
    // Once registered, the timer is gone: no further attempt.
    Sleep(100);
    MSG msg;
    // A retry runs only when its message is dispatched, so the queue has to be emptied before the
    // count can show that none came.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
    EXPECT_EQ(DesktopWatchProbe::session_attempts(watch), 4);
  }
  DestroyWindow(control);
}

}  // namespace
