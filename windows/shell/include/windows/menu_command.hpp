// The OpenMenu command over the app state: the menu from the tray icon or
// from a right click on the character, and the command chosen in it.
//
// The app state is told the menu opens (it handles the notices waiting and
// holds back raising the character until the menu closes, so that she never
// stands above the open menu) and closes.
//
// The app state is borrowed only to read what the menu shows and again to
// carry out the choice, never while the menu is open: its modal loop runs the
// control window's 15 ms timer, whose tick needs the state (frames go on, the
// watchdog's heartbeat is renewed, a capture change ends a drag).
//
// Threads: the main thread, with the slot's state not borrowed by the caller.
#pragma once

#include <windows.h>

#include "shell/app.hpp"
#include "shell/open_at_login.hpp"

namespace win {

struct MenuWindows {
  HWND control = nullptr;
  HWND character = nullptr;  // null while there is none
};

// Nothing happens when the state is absent or in use, or, from the
// character, without a player. Sound toggles through the state; Open at
// login switches `entries` for the state's executable and reports the state
// in effect afterwards; Quit posts the quit message.
void show_menu(shell::AppSlot& slot, const MenuWindows& windows, shell::StartupEntries& entries,
               bool from_tray);

}  // namespace win
