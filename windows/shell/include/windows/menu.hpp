// The pop-up menu: Sound, Open at login, a separator and "Quit {name}", from
// the tray icon (at the cursor, opening above and to its left) or from a
// right click on the character (beside it, on the side with room).
//
// The menu's modal loop runs inside `track_menu`; meanwhile the control
// window's 15 ms timer (id 1) must run the tick, which borrows the app state.
// So the caller takes what the menu needs (`MenuRequest`) with the state
// borrowed, releases it, calls `track_menu`, and borrows it again to carry
// out the choice:
//
//   std::optional<MenuRequest> request;
//   { borrow; request = {*anchor, {sound_on, is_open_at_login, name}}; }
//   const MenuChoice choice = track_menu(control, *request);
//   { borrow; carry out choice; }
//
// Threads: the main thread (the control window's).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "shell/monitor.hpp"

namespace win {

// Where the menu opens: the point and TrackPopupMenu's alignment flags.
struct MenuAnchor {
  shell::Point at;
  UINT alignment = 0;  // TPM_LEFTALIGN / TPM_RIGHTALIGN | TPM_TOPALIGN / TPM_BOTTOMALIGN
  friend bool operator==(const MenuAnchor&, const MenuAnchor&) = default;
};

// Beside the character window: to its right, round(4 × scale) away and left
// aligned when the work area reaches at least round(168 × scale) beyond the
// window's right edge; else to its left, right aligned. The top is
// round(12 × scale) below the window's, never above the work area.
MenuAnchor character_menu_anchor(shell::Rect window, shell::Rect work, double scale);

// From the tray: at the cursor, opening above and to its left; nothing when
// the cursor cannot be had.
std::optional<MenuAnchor> tray_menu_anchor();
// From the character: the window's rectangle and the work area of its
// monitor as the placement finds it (most overlap, else the primary);
// nothing when neither can be had. (The caller asks only with a player.)
std::optional<MenuAnchor> character_menu_anchor(HWND character, double scale);

struct MenuItems {
  bool sound_on = true;
  bool open_at_login = false;
  std::string name;  // the character's: "Quit {name}"
};

struct MenuRequest {
  MenuAnchor anchor;
  MenuItems items;
};

enum class MenuChoice : UINT { none = 0, sound = 1, open_at_login = 2, quit = 3 };

inline constexpr UINT_PTR menu_timer_id = 1;
inline constexpr UINT menu_timer_ms = 15;

// Builds the menu, makes the control window the foreground one, starts the
// 15 ms timer id 1 on it, tracks the menu until it closes, stops the timer,
// posts WM_NULL, destroys the menu and, unless Quit was chosen, gives the
// foreground back to the window that had it. The app state must not be
// borrowed across this call. Nothing is shown when the menu cannot be made.
MenuChoice track_menu(HWND control, const MenuRequest& request);

}  // namespace win
