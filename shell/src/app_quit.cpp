// The quit sequence.
#include <chrono>
#include <memory>

#include "shell/app.hpp"

namespace shell {

void AppState::quit(std::string_view reason, double now) {
  now_ = now;
  if (player_) {
    player_->close();
    player_closed_ = true;
  }
  if (window_) {
    host_.destroy_window();
    window_ = false;
  }
  host_.remove_tray_icon();
  if (analytics_) {
    analytics_->track_closed(reason, now);
    // Waits at most two seconds for the closing event; quitting goes on whatever the result.
    analytics_->flush_and_wait(std::chrono::seconds(2));
  }
  save_settings();
  if (updater_) updater_->at_quit(reason);
  // The controller goes before its port, and the port before the player it refers to.
  controller_.reset();
  player_port_.reset();
  player_.reset();
}

void quit(AppSlot& slot, std::string_view reason, double now, RescueState& rescue) {
  begin_quit(rescue);
  // Emptying the slot first means a second quit, or a call arriving while the window is destroyed,
  // finds no state.
  std::unique_ptr<AppState> state = slot.take();
  if (!state) return;
  state->quit(reason, now);
}

}  // namespace shell
