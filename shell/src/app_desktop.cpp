// The desktop's notices: the tray and DPI ones handled here, the rest given
// to the Desktop, whose steps the app state carries out.
#include <utility>
#include <variant>

#include "shell/app.hpp"
#include "shell/log.hpp"

namespace shell {

void AppState::handle_notice(const DesktopNotice& notice) {
  if (std::holds_alternative<notice::TaskbarCreated>(notice)) {
    host_.add_tray_icon();
  } else if (const auto* dpi = std::get_if<notice::DpiChanged>(&notice)) {
    apply_deferred_dpi(dpi->dpi);
  } else {
    // The full-screen check is passed as a function, so the host is asked only if the desktop
    // calls it.
    carry_out(desktop_.apply(notice, [this] { return host_.full_screen_game(); }));
  }
}

void AppState::desktop_in_use() {
  carry_out(desktop_.in_use());
}

// While the menu is open, showing and raising are held back and merged into one flag each for
// menu_closed(); the other steps are carried out at once. A redraw only sets a flag, which
// take_redraw() collects.
void AppState::carry_out(const DesktopSteps& steps) {
  for (const std::string& line : steps.log)
    log("app", line);
  if (steps.register_again) host_.register_display_notification();
  if (menu_open_) {
    held_show_ = held_show_ || steps.show;
    held_raise_ = held_raise_ || steps.raise;
  } else {
    if (steps.show) show();
    if (steps.raise && player_) host_.raise_window();
  }
  if (steps.keep_on_screen) keep_on_screen();
  if (steps.pause != DesktopSteps::Pause::none && player_ && !player_closed_) {
    player_->set_paused_quiet(steps.pause == DesktopSteps::Pause::pause);
    player_->update_pause();
  }
  if (steps.redraw && player_) redraw_ = true;
}

// Waiting notices are handled before the flag is set, so their show and raise steps still take
// effect at once.
void AppState::menu_opening() {
  for (const DesktopNotice& notice : links_.notices.take_all())
    handle_notice(notice);
  menu_open_ = true;
}

// A held show wins and the held raise is dropped with it. The exchanges clear both flags, so
// nothing leaks into the next menu.
void AppState::menu_closed() {
  menu_open_ = false;
  if (std::exchange(held_show_, false)) {
    held_raise_ = false;
    show();
  } else if (std::exchange(held_raise_, false) && player_) {
    host_.raise_window();
  }
}

}  // namespace shell
