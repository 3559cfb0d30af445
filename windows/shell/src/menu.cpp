/*
 * Places and runs the popup menu for the character and the tray icon. An anchor function picks the
 * point and alignment, then track_menu builds the menu, blocks until the user chooses or dismisses
 * it, and returns the choice without acting on it.
 */
#include "windows/menu.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "windows/monitors.hpp"
#include "windows/text.hpp"

namespace win {

MenuAnchor character_menu_anchor(shell::Rect window, shell::Rect work, double scale) {
  const std::int32_t room = shell::round_to_i32(168.0 * scale);
  const std::int32_t gap = shell::round_to_i32(4.0 * scale);
  const std::int32_t below = shell::round_to_i32(12.0 * scale);
  MenuAnchor anchor;
  if (std::int64_t{work.right} - window.right >= room) {
    anchor.at.x = shell::clamp_to_i32(std::int64_t{window.right} + gap);
    anchor.alignment = TPM_LEFTALIGN;
  } else {
    anchor.at.x = shell::clamp_to_i32(std::int64_t{window.left} - gap);
    anchor.alignment = TPM_RIGHTALIGN;
  }
  // A window partly above the work area still gets its menu inside it.
  anchor.at.y = std::max(shell::clamp_to_i32(std::int64_t{window.top} + below), work.top);
  anchor.alignment |= TPM_TOPALIGN;
  return anchor;
}

std::optional<MenuAnchor> tray_menu_anchor() {
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return std::nullopt;
  return MenuAnchor{{cursor.x, cursor.y}, TPM_RIGHTALIGN | TPM_BOTTOMALIGN};
}

std::optional<MenuAnchor> character_menu_anchor(HWND character, double scale) {
  RECT r{};
  if (!GetWindowRect(character, &r)) return std::nullopt;
  const shell::Rect window{r.left, r.top, r.right, r.bottom};
  // The placement's monitor of the window: a window off every monitor
  // still gets its menu, on the primary one.
  const std::vector<shell::Monitor> monitors = collect_monitors();
  const shell::Monitor* monitor = shell::monitor_of(monitors, window);
  if (monitor == nullptr) return std::nullopt;
  return character_menu_anchor(window, monitor->work, scale);
}

MenuChoice track_menu(HWND control, const MenuRequest& request) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return MenuChoice::none;
  const MenuItems& items = request.items;
  AppendMenuW(menu, MF_STRING | (items.sound_on ? MF_CHECKED : MF_UNCHECKED),
              static_cast<UINT_PTR>(MenuChoice::sound), L"Sound");
  AppendMenuW(menu, MF_STRING | (items.open_at_login ? MF_CHECKED : MF_UNCHECKED),
              static_cast<UINT_PTR>(MenuChoice::open_at_login), L"Open at login");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  const std::wstring quit = L"Quit " + to_utf16(items.name);
  AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(MenuChoice::quit), quit.c_str());

  HWND previous = GetForegroundWindow();
  // Without the foreground, the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(control);
  // TrackPopupMenu runs its own message loop, so the control window gets this timer's messages
  // while the call below blocks.
  SetTimer(control, menu_timer_id, menu_timer_ms, nullptr);
  const UINT flags = TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD | request.anchor.alignment;
  const auto chosen = static_cast<UINT>(
      TrackPopupMenu(menu, flags, request.anchor.at.x, request.anchor.at.y, 0, control, nullptr));
  KillTimer(control, menu_timer_id);
  // Makes the control window's thread switch back to its own queue, so that the next menu does not
  // vanish at once.
  PostMessageW(control, WM_NULL, 0, 0);
  DestroyMenu(menu);

  // A dismissed menu returns 0. The bound relies on quit being the greatest MenuChoice value.
  const auto choice = chosen <= static_cast<UINT>(MenuChoice::quit)
                          ? static_cast<MenuChoice>(chosen)
                          : MenuChoice::none;
  if (choice != MenuChoice::quit && previous != nullptr && previous != control) {
    SetForegroundWindow(previous);
  }
  return choice;
}

}  // namespace win
