/*
 * Carries one menu from request to effect: it gathers the state to show, runs the menu, then
 * applies the choice. The app is borrowed from the slot in short stretches and checked anew each
 * time, as it may be unavailable.
 */
#include "windows/menu_command.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "windows/menu.hpp"
#include "windows/registry.hpp"

namespace win {

void show_menu(shell::AppSlot& slot, const MenuWindows& windows, shell::StartupEntries& entries,
               bool from_tray) {
  std::optional<MenuRequest> request;
  std::string name;
  {
    // This borrow ends with the block, before track_menu pumps messages, so handlers that run
    // meanwhile can borrow the app.
    auto app = slot.borrow();
    if (!app) return;
    std::optional<MenuAnchor> anchor;
    if (from_tray) {
      anchor = tray_menu_anchor();
    } else if ((*app)->has_player() && windows.character != nullptr) {
      anchor = character_menu_anchor(windows.character, (*app)->scale());
    }
    if (!anchor) return;
    name = (*app)->character().name;
    request =
        MenuRequest{*anchor, {(*app)->sound_on(), shell::is_open_at_login(entries, name), name}};
    (*app)->menu_opening();
  }

  const MenuChoice choice = track_menu(windows.control, *request);
  // Balances menu_opening for every choice, including a dismissed menu.
  if (auto app = slot.borrow()) (*app)->menu_closed();

  switch (choice) {
    case MenuChoice::sound:
      if (auto app = slot.borrow()) (*app)->toggle_sound();
      return;
    case MenuChoice::open_at_login:
      if (auto app = slot.borrow()) {
        win::set_open_at_login(entries, name, (*app)->executable_path(),
                               !shell::is_open_at_login(entries, name));
        (*app)->open_at_login_changed(shell::is_open_at_login(entries, name));
      }
      return;
    case MenuChoice::quit:
      PostQuitMessage(0);
      return;
    case MenuChoice::none:
      return;
  }
}

}  // namespace win
