// Pointer messages over the character window, passed to the pointer with
// the controller, the player and the window as its target.
#include <cstdlib>

#include "shell/app.hpp"

namespace shell {

PointerTarget AppState::pointer_target() {
  if (!controller_ || !player_port_) std::abort();  // only asked with a player
  return {*controller_, *player_port_, *this};
}

bool AppState::press(ScreenPoint at, ScreenPoint window_origin) {
  if (!player_ || !controller_) return false;
  pointer_.press(at, window_origin);
  return true;
}

void AppState::move(ScreenPoint cursor, double now) {
  now_ = now;
  desktop_in_use();
  if (player_ && controller_) pointer_.move(cursor, scale_, now, pointer_target());
  drain_controller_events();
}

void AppState::release(double now) {
  now_ = now;
  if (controller_) pointer_.release(now, pointer_target());
  drain_controller_events();
}

void AppState::left(double now) {
  now_ = now;
  if (controller_) pointer_.left(now, pointer_target());
  drain_controller_events();
}

void AppState::drain_events() {
  drain_controller_events();
}

}  // namespace shell
