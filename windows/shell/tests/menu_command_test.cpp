// The menu over a real app state: while it is open the timer's tick finds the
// state free, and the chosen command reaches the settings and the registry.
#include "windows/menu_command.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "player/player.hpp"
#include "shell/character.hpp"
#include "windows/menu.hpp"
#include "windows/registry.hpp"

namespace {

namespace fs = std::filesystem;

// Lets an AppState run without a character window: queries answer empty or false and present
// reports success. This serves the tests that look only at the settings, the registry and the
// message queue.
class QuietHost final : public shell::AppHost {
 public:
  std::vector<shell::Monitor> monitors() override { return {}; }
  shell::Rect window_rect() override { return {}; }
  void move_window(shell::Point) override {}
  void show_window() override {}
  void raise_window() override {}
  void track_leave() override {}
  bool cursor_over_window() override { return false; }
  std::expected<void, std::string> present(const media::FrameBuffer*) override { return {}; }
  void destroy_window() override {}
  bool full_screen_game() override { return false; }
  bool battery_saver() override { return false; }
  void register_display_notification() override {}
  void add_tray_icon() override {}
  void remove_tray_icon() override {}
};

// The character window as the program keeps it: a top-most tool window
// that a raise puts at the top of the topmost band.
class RaisingHost final : public shell::AppHost {
 public:
  // The handle is borrowed; the test that creates the window also destroys it, after the state
  // that uses this host has been taken out of its slot.
  explicit RaisingHost(HWND character) : character_(character) {}
  std::vector<shell::Monitor> monitors() override { return {}; }
  shell::Rect window_rect() override { return {}; }
  void move_window(shell::Point) override {}
  void show_window() override {
    ShowWindow(character_, SW_SHOWNOACTIVATE);
    raise_window();
  }
  void raise_window() override {
    // Going to the top of the topmost band puts the window above an open menu as well, so one
    // raise at the wrong moment is enough to make menu_above answer false. SWP_NOACTIVATE keeps
    // the raise from taking the activation away.
    SetWindowPos(character_, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
  void track_leave() override {}
  bool cursor_over_window() override { return false; }
  std::expected<void, std::string> present(const media::FrameBuffer*) override { return {}; }
  void destroy_window() override {}
  bool full_screen_game() override { return false; }
  bool battery_saver() override { return false; }
  void register_display_notification() override {}
  void add_tray_icon() override {}
  void remove_tray_icon() override {}

 private:
  HWND character_;
};

// What the control window's timer found while the menu was open.
struct Timer {
  // Not owned. While it is null the ticks are still counted, but no state is borrowed or ticked.
  shell::AppSlot* slot = nullptr;
  int item_to_click = 0;  // by position; -1: close with EndMenu
  int ticks = 0;
  // Counts the ticks at which the slot could be borrowed. It equals ticks when the menu held the
  // state at none of them.
  int state_free = 0;
  bool menu_seen = false;
  // Run the app's tick as the program's control window does, with a
  // foreground notice pushed on the tenth; at the fortieth, before closing,
  // see whether the menu stands above `character`.
  bool run_tick = false;
  HWND character = nullptr;
  // Stays empty until an open menu has been compared with a character, so a menu that was not seen
  // differs from one that was covered.
  std::optional<bool> menu_above;
};

// The menu window comes before `character` in the z-order, from the top.
bool menu_above(HWND menu, HWND character) {
  // GetTopWindow(nullptr) gives the highest top-level window and GW_HWNDNEXT walks downwards, so
  // whichever of the two handles is met first is the upper one. If neither is met the answer is
  // false.
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w == menu) return true;
    if (w == character) return false;
  }
  return false;
}

Timer& timer() {
  // A window procedure receives no pointer to the test, so both sides share this one object. It
  // outlives each test and must be reset before the next menu is opened.
  static Timer t;
  return t;
}

// The button events carry no position, so the real cursor is moved first. Press and release go in
// one SendInput call, which keeps other input from coming between them.
void click(POINT at) {
  SetCursorPos(at.x, at.y);
  INPUT input[2]{};
  input[0].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].type = INPUT_MOUSE;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

// Runs inside show_menu: the menu's own message loop dispatches the timer messages here while the
// test's call is still blocked. Each one counts as a tick, and the fortieth inspects the menu and
// closes it by a click or by EndMenu.
LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_TIMER || wparam != win::menu_timer_id) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  Timer& t = timer();
  ++t.ticks;
  // The borrowed state is a temporary that is released once the condition has been evaluated. Held
  // any longer, it would be in the way of the borrow for the tick below.
  if (t.slot != nullptr && t.slot->borrow()) ++t.state_free;
  if (t.run_tick && t.slot != nullptr) {
    // Pushed before the borrow, so the notice is already waiting when this same tick runs. Thirty
    // more ticks follow before the z-order is read.
    if (t.ticks == 10) shell::push_notice(shell::notice::ForegroundChanged{});
    // The time passed in grows by 0.015 a tick whatever the real timer does: 0.15 at the tenth
    // tick, 0.6 at the fortieth.
    if (auto app = t.slot->borrow()) (*app)->tick(0.015 * t.ticks);
  }
  // An equality, so the look and the click happen once, even if further ticks arrive before the
  // click has closed the menu.
  if (t.ticks != 40) return 0;
  // #32768 is the system's window class for popup menus.
  HWND menu_window = FindWindowW(L"#32768", nullptr);
  if (menu_window == nullptr) return 0;
  t.menu_seen = true;
  // The z-order has to be read before the menu is closed below.
  if (t.character != nullptr) t.menu_above = menu_above(menu_window, t.character);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the message answers with a handle
  auto* const menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  RECT item{};
  // The rectangle comes in screen coordinates, which SetCursorPos also takes. If it cannot be had,
  // the else branch ends the menu, so show_menu still returns.
  if (t.item_to_click >= 0 &&
      GetMenuItemRect(nullptr, menu, static_cast<UINT>(t.item_to_click), &item)) {
    click({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
  } else {
    EndMenu();
  }
  return 0;
}

// A missing file gives an empty string, so the caller's search for a setting fails as an ordinary
// expectation.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a fresh settings folder, a hidden control window whose procedure plays the user,
// and a slot holding a state without a player. The registry entries are the real ones, kept apart
// by a name with the process id in it.
class MenuCommand : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / ("pondel-menu-" + std::to_string(GetCurrentProcessId()));
    // A settings file left by an earlier process with the same id would break the test that
    // expects nothing to be written.
    fs::remove_all(folder_);
    fs::create_directories(folder_);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = control_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Pondel.menu-command-test";
    // The class stays registered after a test, so from the second test on this call fails and the
    // window is made from the first registration.
    RegisterClassExW(&window_class);
    control_ = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 0,
                               0, nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(control_, nullptr);

    auto character = shell::read_character(shell::builtin_character_text());
    ASSERT_TRUE(character);
    // The Run value is looked up under this name, so replacing the built-in one keeps the test
    // away from the entry of an installed program.
    character->name = name_;
    shell::AppConfig config{*character,
                            shell::Settings{},
                            folder_ / "settings.json",
                            R"(C:\Program Files\Tovi\Tovi.exe)",
                            false,
                            false,
                            1};
    slot_.put(std::make_unique<shell::AppState>(std::move(config), host_, nullptr, nullptr));
    timer() = Timer{};
    timer().slot = &slot_;
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion, so the login entry does not outlive a test that
    // stopped halfway.
    entries_.delete_run_value(name_);
    entries_.delete_approval_value(name_);
    slot_.take();
    DestroyWindow(control_);
    std::error_code ignored;
    // The error_code overload does not throw, so a file that is still in use cannot turn the
    // cleanup into a failure.
    fs::remove_all(folder_, ignored);
  }

  // Blocks until the menu has closed. The item is a position: 0 is sound, 1 is open at login, 2 is
  // the separator and 3 is quit; -1 closes the menu without a choice.
  void open_and_click(int item) {
    timer().item_to_click = item;
    win::show_menu(slot_, {control_, nullptr}, entries_, /*from_tray=*/true);
  }

  std::string name_ = "pondel-test-menu-" + std::to_string(GetCurrentProcessId());
  fs::path folder_;
  HWND control_ = nullptr;
  // Declared before slot_, so it is destroyed after the slot whose state was built on it.
  QuietHost host_;
  shell::AppSlot slot_;
  win::RegistryStartupEntries entries_;
};

TEST_F(MenuCommand, TheTickHasTheStateWhileTheMenuIsOpen) {
  open_and_click(-1);
  EXPECT_TRUE(timer().menu_seen);
  EXPECT_GE(timer().ticks, 40);
  EXPECT_EQ(timer().state_free, timer().ticks) << "the menu held the app state";
  EXPECT_FALSE(fs::exists(folder_ / "settings.json"));  // nothing chosen, nothing written
}

TEST_F(MenuCommand, SoundOnAFirstRunTurnsItOffAndWritesIt) {
  open_and_click(0);
  ASSERT_TRUE(timer().menu_seen);
  auto app = slot_.borrow();
  if (!app) FAIL() << "the state is gone";
  EXPECT_FALSE((*app)->sound_on());
  EXPECT_EQ((*app)->settings().sound, shell::Sound::off);
  EXPECT_NE(read_text(folder_ / "settings.json").find("\"sound\": false"), std::string::npos)
      << read_text(folder_ / "settings.json");
}

TEST_F(MenuCommand, OpenAtLoginSwitchesTheRunValueBothWays) {
  open_and_click(1);
  ASSERT_TRUE(timer().menu_seen);
  // The stored command has quotation marks around the path, which contains a space.
  EXPECT_EQ(entries_.run_value(name_), R"("C:\Program Files\Tovi\Tovi.exe")");
  // ticks is already at 40 or more after the first menu. Without the reset the equality in
  // control_procedure would not match again and the second menu would stay open.
  timer() = Timer{};
  timer().slot = &slot_;
  open_and_click(1);
  EXPECT_FALSE(entries_.run_value(name_));
}

TEST_F(MenuCommand, QuitPostsTheQuitMessage) {
  open_and_click(3);
  ASSERT_TRUE(timer().menu_seen);
  // The queue is emptied with PM_REMOVE, so the quit message does not stay behind for a later test
  // on the same thread.
  MSG msg{};
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    quit = quit || msg.message == WM_QUIT;
  EXPECT_TRUE(quit);
}

TEST_F(MenuCommand, NothingFromTheCharacterWithoutAPlayerOrWhileTheStateIsInUse) {
  win::show_menu(slot_, {control_, control_}, entries_, /*from_tray=*/false);
  EXPECT_EQ(timer().ticks, 0);
  {
    // Keeps the state borrowed during the call. The zero tick count below then shows that no menu
    // loop ran.
    auto app = slot_.borrow();
    win::show_menu(slot_, {control_, nullptr}, entries_, /*from_tray=*/true);
  }
  EXPECT_EQ(timer().ticks, 0);
}

// The click on the tray made the taskbar the foreground window, and the
// menu's timer tick handles foreground notices: she must not be raised above
// the menu that just opened over her.
TEST_F(MenuCommand, TheMenuStaysAboveTheCharacterThroughForegroundChanges) {
  // Where a tray menu opens (above and to the left of the cursor), the
  // character stands, top-most.
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Pondel.menu-command-test.character";
  RegisterClassExW(&window_class);
  HWND character = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                   window_class.lpszClassName, L"", WS_POPUP, 300, 250, 250, 250,
                                   nullptr, nullptr, window_class.hInstance, nullptr);
  ASSERT_NE(character, nullptr);
  ShowWindow(character, SW_SHOWNOACTIVATE);

  RaisingHost host(character);
  shell::AppSlot slot;
  {
    auto app_state = std::make_unique<shell::AppState>(
        shell::AppConfig{*shell::read_character(shell::builtin_character_text()), shell::Settings{},
                         folder_ / "settings.json", "Tovi.exe", false, false, 1},
        host, nullptr, nullptr);
    player::PlayerSetup setup;
    setup.clock = &platform::system_clock();
    setup.width = 200;
    setup.height = 200;
    app_state->attach_player(std::make_unique<player::Player>(std::move(setup)), 0);
    slot.put(std::move(app_state));
  }
  // Replaces the fixture's slot_ set in SetUp, so the ticks drive the state whose host really
  // raises the window.
  timer().slot = &slot;
  timer().run_tick = true;
  timer().character = character;
  timer().item_to_click = -1;
  // The character covers 300 to 550 across and 250 to 500 down. The cursor at 500, 450 lies inside
  // it, so a menu growing up and to the left overlaps her.
  SetCursorPos(500, 450);
  // A notice that was waiting when the menu was asked for.
  shell::push_notice(shell::notice::ForegroundChanged{});
  win::show_menu(slot, {control_, nullptr}, entries_, /*from_tray=*/true);

  EXPECT_TRUE(timer().menu_seen);
  EXPECT_GE(timer().ticks, 40);
  EXPECT_EQ(timer().menu_above, std::optional<bool>(true))
      << "the character was raised above the open menu (or the menu was not seen)";
  // The state goes first, because its host still holds the handle of the window destroyed next.
  slot.take();
  DestroyWindow(character);
}

}  // namespace
