/*
 * Tests where the menu opens and what a live menu shows and returns. The placement cases are plain
 * arithmetic on rectangles. The live ones call track_menu, which blocks, while its timer ticks
 * reach a hidden control window; at a chosen tick that window's procedure records the menu in a
 * shared Seen object and closes it. A test must therefore fill in Seen before it opens the menu
 * and read it afterwards.
 */
#include "windows/menu.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(CharacterMenuAnchor, BesideTheCharacterOnTheSideWithRoom) {
  const shell::Rect work{0, 0, 1920, 1040};
  struct Case {
    shell::Rect window;
    // Differs in the last two rows. With the work area starting at 40, a top of -50 + 12 = -38 is
    // raised to 40. On the left monitor -100 + 168 = 68 passes the right edge at 0, so the menu
    // goes left, to -300 - 4 = -304.
    shell::Rect work;
    double scale;
    win::MenuAnchor expected;
  };
  // Rows two to five sit on both sides of the limit. A right edge of 1752 + 168 = 1920 just fits;
  // 1753 gives 1921, so the menu flips and its right edge goes to 1553 - 4 = 1549. At scale 1.5
  // the limit is 1668 + 252 = 1920, and 1669 flips to 1469 - 6 = 1463.
  const Case cases[] = {
      // 168 units to spare on the right: opens there, 4 away, 12 below the top.
      {{1000, 500, 1200, 700}, work, 1.0, {{1204, 512}, TPM_LEFTALIGN | TPM_TOPALIGN}},
      {{1552, 500, 1752, 700}, work, 1.0, {{1756, 512}, TPM_LEFTALIGN | TPM_TOPALIGN}},
      {{1553, 500, 1753, 700}, work, 1.0, {{1549, 512}, TPM_RIGHTALIGN | TPM_TOPALIGN}},
      // Scaled: round(168 × 1.5) = 252, round(4 × 1.5) = 6, round(12 × 1.5) = 18.
      {{1468, 500, 1668, 700}, work, 1.5, {{1674, 518}, TPM_LEFTALIGN | TPM_TOPALIGN}},
      {{1469, 500, 1669, 700}, work, 1.5, {{1463, 518}, TPM_RIGHTALIGN | TPM_TOPALIGN}},
      // Never above the work area (a taskbar at the top).
      {{100, -50, 300, 150}, {0, 40, 1920, 1080}, 1.0, {{304, 40}, TPM_LEFTALIGN | TPM_TOPALIGN}},
      // A monitor left of the primary one.
      {{-300, 10, -100, 210},
       {-1920, 0, 0, 1080},
       1.0,
       {{-304, 22}, TPM_RIGHTALIGN | TPM_TOPALIGN}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::character_menu_anchor(c.window, c.work, c.scale), c.expected)
        << c.window.left << "," << c.window.top << " at " << c.scale;
  }
}

// What the control window's timer saw while the menu was open, and what it
// then did to close it.
enum class Close { end_menu, click_sound, click_quit, escape };

// The test sets close and close_at_tick before opening the menu; the other fields are filled by
// the control window's procedure while track_menu runs.
struct Seen {
  Close close = Close::end_menu;
  // Ticks are compared after being incremented, so the first one is 1 and a value left at 0 means
  // the menu is not inspected.
  int close_at_tick = 0;
  int ticks = 0;
  std::vector<std::wstring> texts;
  std::vector<UINT> states;
  RECT menu_rect{};
  bool found = false;
};

// Shared by the tests and the window procedure, which has no other way to reach them. It keeps its
// contents until a test assigns a fresh Seen.
Seen& seen() {
  static Seen s;
  return s;
}

// Moves the real cursor, since the button events themselves carry no position.
void send_click(POINT at) {
  SetCursorPos(at.x, at.y);
  INPUT input[2]{};
  input[0].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].type = INPUT_MOUSE;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

void send_key(WORD key) {
  INPUT input[2]{};
  input[0].type = INPUT_KEYBOARD;
  input[0].ki.wVk = key;
  input[1].type = INPUT_KEYBOARD;
  input[1].ki.wVk = key;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

// Called from the timer message while track_menu is still blocked. Everything is recorded before
// the menu is closed, because its window and rectangle are gone afterwards. With no menu window,
// found stays false and the test fails on it.
void look_and_close() {
  Seen& s = seen();
  HWND menu_window = FindWindowW(L"#32768", nullptr);
  if (menu_window == nullptr) return;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the message answers with a handle
  auto* const menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  s.found = true;
  GetWindowRect(menu_window, &s.menu_rect);
  s.texts.clear();
  s.states.clear();
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    // Zeroed, so an item without text, such as the separator, is recorded as an empty string and
    // the positions in texts still match the menu's.
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    s.texts.emplace_back(text);
    s.states.push_back(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION));
  }
  RECT item{};
  switch (s.close) {
    case Close::end_menu:
      EndMenu();
      break;
    case Close::click_sound:
    case Close::click_quit:
      // Position 0 is the sound item and 3 is quit, after open at login and the separator. The
      // rectangle is in screen coordinates, as the cursor needs.
      if (GetMenuItemRect(nullptr, menu, s.close == Close::click_sound ? 0 : 3, &item)) {
        send_click({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
      }
      break;
    case Close::escape:
      send_key(VK_ESCAPE);
      break;
  }
}

LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == win::menu_timer_id) {
    // Stands for the tick: it must keep coming while the menu is open.
    if (++seen().ticks == seen().close_at_tick) look_and_close();
    // Input sent above may take a few turns to arrive; ask again later.
    if (seen().ticks > seen().close_at_tick && seen().ticks % 60 == 0 &&
        seen().close == Close::end_menu) {
      // A second try at closing, at ticks 60, 120 and so on. It is limited to end_menu because
      // ending the menu here in the other cases could overtake the click or key still on its way.
      EndMenu();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class MenuLive : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = control_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Pondel.menu-test";
    RegisterClassExW(&window_class);
    control_ =
        CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, window_class.lpszClassName,
                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(control_, nullptr);
    seen() = Seen{};
  }
  void TearDown() override { DestroyWindow(control_); }

  // Ticks that reach the control window after the menu closed.
  static int ticks_after_close() {
    // Timer messages are produced only when the queue is read, so the loop keeps reading for 200
    // ms. A timer still running after the menu closed would raise the count. Reading also clears
    // leftover messages before the next case.
    const int before = seen().ticks;
    const ULONGLONG until = GetTickCount64() + 200;
    while (GetTickCount64() < until) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
      Sleep(5);
    }
    return seen().ticks - before;
  }

  HWND control_ = nullptr;
};

TEST_F(MenuLive, TimerTicksWhileOpenItemsAndChoices) {
  struct Case {
    Close close;
    win::MenuItems items;
    win::MenuChoice expected;
  };
  const Case cases[] = {
      {Close::end_menu, {true, false, "Tovi"}, win::MenuChoice::none},
      {Close::click_sound, {false, true, "Tovi"}, win::MenuChoice::sound},
      {Close::escape, {true, true, "T\xc3\xb6vi"}, win::MenuChoice::none},
      {Close::click_quit, {true, false, "Tovi"}, win::MenuChoice::quit},
  };
  for (const Case& c : cases) {
    // A fresh Seen for each case; otherwise the tick count of the previous menu would already be
    // past close_at_tick.
    seen() = Seen{};
    seen().close = c.close;
    seen().close_at_tick = 40;  // the menu stays open for 40 timer periods first
    const win::MenuRequest request{{{400, 300}, TPM_LEFTALIGN | TPM_TOPALIGN}, c.items};
    EXPECT_EQ(win::track_menu(control_, request), c.expected) << static_cast<int>(c.close);
    EXPECT_GE(seen().ticks, 40);
    EXPECT_EQ(ticks_after_close(), 0) << "the menu's timer outlived it";

    ASSERT_TRUE(seen().found);
    // An assertion rather than an expectation, since the lines below index up to 3.
    ASSERT_EQ(seen().texts.size(), 4U);
    EXPECT_EQ(seen().texts[0], L"Sound");
    EXPECT_EQ(seen().texts[1], L"Open at login");
    EXPECT_NE(seen().states[2] & MF_SEPARATOR, 0U);
    // The name goes in as UTF-8 and must come out as UTF-16: the two bytes C3 B6 become the single
    // unit 00F6.
    EXPECT_EQ(seen().texts[3], c.items.name == "Tovi" ? L"Quit Tovi" : L"Quit T\x00f6vi");
    EXPECT_EQ((seen().states[0] & MF_CHECKED) != 0, c.items.sound_on);
    EXPECT_EQ((seen().states[1] & MF_CHECKED) != 0, c.items.open_at_login);
    EXPECT_EQ(seen().states[3] & MF_CHECKED, 0U);
    // Left and top aligned at the anchor.
    EXPECT_EQ(seen().menu_rect.left, 400);
    EXPECT_EQ(seen().menu_rect.top, 300);
  }
}

// The character near the right edge of the screen: the menu opens to its
// left, its right edge 4 pixels from the character, 12 below its top.
TEST_F(MenuLive, OpensLeftOfACharacterAtTheRightEdge) {
  RECT screen{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0));
  // Placed 150 from the right edge and 120 wide, which leaves 30 free, less than the 168 needed.
  // The menu goes left: its right edge is at right - 150 - 4 = right - 154 and its top at 200 + 12
  // = 212.
  HWND character =
      CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"Pondel.menu-test",
                      L"character", WS_POPUP, screen.right - 150, 200, 120, 120, nullptr, nullptr,
                      GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(character, nullptr);
  ShowWindow(character, SW_SHOWNOACTIVATE);
  const auto anchor = win::character_menu_anchor(character, 1.0);
  if (!anchor) FAIL() << "no anchor";
  EXPECT_EQ(anchor->at.x, screen.right - 154);
  EXPECT_EQ(anchor->at.y, 212);
  EXPECT_EQ(anchor->alignment, static_cast<UINT>(TPM_RIGHTALIGN | TPM_TOPALIGN));

  seen().close_at_tick = 5;
  EXPECT_EQ(win::track_menu(control_, {*anchor, {true, false, "Tovi"}}), win::MenuChoice::none);
  ASSERT_TRUE(seen().found);
  // With right alignment the anchor's x is the menu's right edge, so the live window must end
  // exactly there.
  EXPECT_EQ(seen().menu_rect.right, screen.right - 154);
  EXPECT_EQ(seen().menu_rect.top, 212);
  DestroyWindow(character);

  // Off every monitor (dragged away, a monitor gone): the primary one's
  // work area still places the menu.
  HWND lost = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"Pondel.menu-test", L"lost",
                              WS_POPUP, -30000, -30000, 120, 120, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(lost, nullptr);
  const auto off_screen = win::character_menu_anchor(lost, 1.0);
  DestroyWindow(lost);
  if (!off_screen) FAIL() << "no anchor off every monitor";
  // The right edge is at -29880, far from the work area's right side, so the menu stays on the
  // right, at -29876. Its top of -29988 is raised to the work area's top.
  EXPECT_EQ(off_screen->at.x, -30000 + 120 + 4);
  EXPECT_EQ(off_screen->at.y, screen.top);

  // The anchor depends on where the cursor happens to be, so only the alignment is checked: the
  // menu grows up and to the left.
  const auto from_tray = win::tray_menu_anchor();
  if (!from_tray) FAIL() << "no cursor";
  EXPECT_EQ(from_tray->alignment, static_cast<UINT>(TPM_RIGHTALIGN | TPM_BOTTOMALIGN));
}

}  // namespace
