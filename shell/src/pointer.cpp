/*
 * Turns pointer events into hovering, holding and carrying the window. A press just notes where
 * the pointer and the window were; a move past a small distance starts the drag, further moves
 * place the window from those two points, and a release settles it. hover_tracked_ remembers that
 * a leave notice has been asked for, so left() must clear it before a later move asks again.
 */
#include "shell/pointer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shell {

namespace {

std::int32_t clamp_coordinate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool passes_drag_threshold(ScreenPoint press, ScreenPoint cursor, double scale) {
  const double dx = static_cast<double>(cursor.x) - static_cast<double>(press.x);
  const double dy = static_cast<double>(cursor.y) - static_cast<double>(press.y);
  // Written as "not less" so that exactly 3.0 * scale already counts: 4.5 pixels at scale 1.5.
  return !(std::hypot(dx, dy) < 3.0 * scale);
}

ScreenPoint carried_origin(ScreenPoint press, ScreenPoint window_origin, ScreenPoint cursor) {
  const auto along = [](std::int32_t c, std::int32_t origin, std::int32_t p) {
    // Pressed at 110 with the window at 100, a cursor at 150 gives 140.
    return clamp_coordinate(std::int64_t{c} + std::int64_t{origin} - std::int64_t{p});
  };
  return {along(cursor.x, window_origin.x, press.x), along(cursor.y, window_origin.y, press.y)};
}

void Pointer::press(ScreenPoint at, ScreenPoint window_origin) {
  origin_at_press_ = window_origin;
  press_point_ = at;
  drag_ = DragState::pressed;
}

void Pointer::move(ScreenPoint cursor, double scale, double now, PointerTarget target) {
  if (!hover_tracked_) {
    target.window.track_leave();
    hover_tracked_ = true;
  }
  target.controller.hover(true, now, target.player);
  if (drag_ == DragState::idle) return;
  if (drag_ == DragState::pressed) {
    if (!passes_drag_threshold(press_point_, cursor, scale)) return;
    target.controller.hold(true, now, target.player);
  }
  drag_ = DragState::dragging;
  target.window.move_to(carried_origin(press_point_, origin_at_press_, cursor));
}

void Pointer::release(double now, PointerTarget target) {
  const bool was_dragging = drag_ == DragState::dragging;
  // Idle before the events are drained, so a move that arrives meanwhile finds no drag to carry
  // on.
  drag_ = DragState::idle;
  if (!was_dragging) return;
  target.controller.hold(false, now, target.player);
  target.window.drain_events();
  // Comes before remember_position, so that a corrected position is the one remembered.
  target.window.keep_on_screen();
  target.window.remember_position();
  if (target.window.cursor_over_window()) {
    // A leave during the carry may have used up the tracking.
    target.window.track_leave();
    hover_tracked_ = true;
  } else {
    target.controller.hover(false, now, target.player);
  }
}

void Pointer::left(double now, PointerTarget target) {
  hover_tracked_ = false;
  // While dragging, hover stays on; release() asks where the cursor is and settles it.
  if (drag_ != DragState::dragging) target.controller.hover(false, now, target.player);
}

}  // namespace shell
