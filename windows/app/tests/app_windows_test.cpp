// The two windows' procedures under Wine, with the real app state: exact
// styles, what each message becomes, and the re-entrancy guard.
#include "app_windows.hpp"

#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "shell/character.hpp"
#include "windows/messages.hpp"
#include "windows/tray.hpp"

namespace {

class AppWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = std::make_unique<win::AppWindows>(
        win::WindowNames{"Pondel.test.windows", "Pondel.test.windows.character", "Tovi"},
        win::DesktopParts{}, false);
    ASSERT_TRUE(windows_->create_control_window().has_value());
    windows_->register_character_class(nullptr, nullptr);
    ASSERT_TRUE(windows_->create_character_window(placement_).has_value());

    auto character = shell::read_character(shell::builtin_character_text());
    ASSERT_TRUE(character.has_value());
    shell::AppConfig config{
        *character, {},    std::filesystem::temp_directory_path() / "pondel-aw.json",
        "Tovi.exe", false, false,
        1};
    shell::thread_app().put(
        std::make_unique<shell::AppState>(std::move(config), *windows_, nullptr, nullptr));
    auto app = shell::thread_app().borrow();
    ASSERT_TRUE(app.has_value());
    if (!app) return;
    (*app)->window_created(placement_);
    drain();
  }
  void TearDown() override {
    shell::thread_app().take();
    windows_.reset();
    drain();
  }
  static void drain() {
    shell::thread_notices().take_all();
    shell::thread_commands().take_all();
  }
  HWND control() const { return windows_->control(); }
  HWND character() const { return windows_->character(); }

  shell::Placement placement_{{100, 120}, 200, 1.0, false};
  std::unique_ptr<win::AppWindows> windows_;
};

TEST_F(AppWindowsTest, WindowsHaveTheirStylesAndTheCharacterCannotBeClosedOrActivated) {
  EXPECT_EQ(GetWindowLongPtrW(character(), GWL_EXSTYLE) & 0x08080088, 0x08080088);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(character(), GWL_STYLE)) & WS_POPUP,
            static_cast<DWORD>(WS_POPUP));
  EXPECT_EQ(GetWindowLongPtrW(control(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  wchar_t title[64] = {};
  GetWindowTextW(control(), title, 64);
  EXPECT_STREQ(title, L"Pondel.test.windows");
  GetWindowTextW(character(), title, 64);
  EXPECT_STREQ(title, L"Tovi");
  RECT r{};
  GetWindowRect(character(), &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.right - r.left, 200);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_NE(GetClassInfoExW(GetModuleHandleW(nullptr), L"Pondel.test.windows.character", &wc), 0);
  EXPECT_EQ(wc.cbSize, 80U);
  EXPECT_EQ(wc.style, 0U);
  EXPECT_NE(wc.hCursor, nullptr);
  EXPECT_EQ(wc.hbrBackground, nullptr);

  EXPECT_EQ(SendMessageW(character(), WM_CLOSE, 0, 0), 0);
  EXPECT_NE(IsWindow(character()), 0);
  EXPECT_EQ(SendMessageW(character(), WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(control()),
                         MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_NOACTIVATE);
}

struct ControlCase {
  const char* what;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result;
  std::vector<shell::DesktopNotice> notices;
  std::vector<shell::ShellCommand> commands;
};

TEST_F(AppWindowsTest, ControlWindowTurnsMessagesIntoNoticesAndCommands) {
  using shell::ShellCommand;
  namespace n = shell::notice;
  const ControlCase cases[] = {
      {"quit for an uninstall",
       win::wm_app_quit_running,
       1,
       0,
       0,
       {},
       {ShellCommand::quit_running(true)}},
      {"quit for a reinstall",
       win::wm_app_quit_running,
       2,
       0,
       0,
       {},
       {ShellCommand::quit_running(false)}},
      {"quit, any other code",
       win::wm_app_quit_running,
       7,
       0,
       0,
       {},
       {ShellCommand::quit_running(false)}},
      {"second launch", win::wm_app_launched, 0, 0, 0, {n::LaunchedAgain{}}, {}},
      {"tray left release",
       win::wm_app_tray,
       1,
       WM_LBUTTONUP,
       0,
       {},
       {ShellCommand::open_menu(true)}},
      {"tray right release",
       win::wm_app_tray,
       1,
       WM_RBUTTONUP,
       0,
       {},
       {ShellCommand::open_menu(true)}},
      {"tray press", win::wm_app_tray, 1, WM_LBUTTONDOWN, 0, {}, {}},
      {"tray move", win::wm_app_tray, 1, WM_MOUSEMOVE, 0, {}, {}},
      {"tray double click", win::wm_app_tray, 1, WM_LBUTTONDBLCLK, 0, {}, {}},
      {"session locked", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0, 0, {n::SessionLocked{}}, {}},
      {"session logon", WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, 0, 0, {}, {}},
      {"end of session asked", WM_QUERYENDSESSION, 0, 0, TRUE, {}, {}},
      {"end of session cancelled", WM_ENDSESSION, FALSE, 0, 0, {}, {}},
      {"suspend", WM_POWERBROADCAST, PBT_APMSUSPEND, 0, TRUE, {n::Suspend{}}, {}},
      {"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, TRUE, {n::Resume{}}, {}},
      {"wake", win::wm_app_wake, 0, 0, 0, {}, {}},
      {"taskbar back", win::taskbar_created_message(), 0, 0, 0, {n::TaskbarCreated{}}, {}},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendMessageW(control(), c.message, c.wparam, c.lparam), c.result);
    EXPECT_EQ(shell::thread_notices().take_all(), c.notices);
    EXPECT_EQ(shell::thread_commands().take_all(), c.commands);
  }
  SendMessageW(control(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  EXPECT_EQ(shell::thread_notices().take_all(),
            std::vector<shell::DesktopNotice>{n::DisplayChange{}});
}

// Windows sends a DPI change once: one that finds the state in use (a drag's
// SetWindowPos, keep-on-screen inside the tick) is kept for the next tick
// instead of being dropped.
TEST_F(AppWindowsTest, DpiChangeThatFindsTheStateInUseIsKeptAsANotice) {
  RECT suggested{300, 200, 600, 500};
  {
    auto app = shell::thread_app().borrow();
    ASSERT_TRUE(app.has_value());
    if (!app) return;
    EXPECT_EQ(SendMessageW(character(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    EXPECT_EQ((*app)->scale(), 1.0);
  }
  const std::vector<shell::DesktopNotice> kept{
      shell::notice::DpiChanged{144, shell::Rect{300, 200, 600, 500}}};
  EXPECT_EQ(shell::thread_notices().take_all(), kept);

  // With the state free it applies at once: the scale, and the window to the
  // suggested corner.
  EXPECT_EQ(SendMessageW(character(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  {
    auto app = shell::thread_app().borrow();
    ASSERT_TRUE(app.has_value());
    if (!app) return;
    EXPECT_EQ((*app)->scale(), 1.5);
  }
  RECT r{};
  GetWindowRect(character(), &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  EXPECT_TRUE(shell::thread_notices().empty());
}

// A pointer message that finds the state in use does nothing: no capture.
TEST_F(AppWindowsTest, PointerMessagesWhileTheStateIsInUseAreDropped) {
  auto app = shell::thread_app().borrow();
  ASSERT_TRUE(app.has_value());
  if (!app) return;
  EXPECT_EQ(SendMessageW(character(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10)), 0);
  EXPECT_EQ(SendMessageW(character(), WM_RBUTTONUP, 0, MAKELPARAM(10, 10)), 0);
  EXPECT_NE(GetCapture(), character());
  EXPECT_TRUE(shell::thread_commands().empty());
}

}  // namespace
