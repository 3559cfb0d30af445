// The pointer on the character window: a press, the moves that turn it into
// a carry once they pass 3 × scale pixels, the release and the pointer
// leaving, fed to the controller as hover and hold.
//
// Logic over screen points: the window layer reads the coordinates (the
// message position, the window's top-left corner, the cursor) and does what
// needs the window system through `PointerWindow`. It also owns the mouse
// capture: it captures after `press` and releases before a button-up's
// `release`. The operations are for a character with a player; without one
// the window layer only drains the controller's events.
//
// A press that ends before the threshold changes nothing: no hold, no move,
// no position saved. Hover stays on for the whole carry, even when the
// cursor outruns the window.
#pragma once

#include <cstdint>

#include "shell/controller.hpp"

namespace shell {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// idle: no button is down on the character.
enum class DragState : std::uint8_t { idle, pressed, dragging };

// What the pointer asks of the character window.
class PointerWindow {
 public:
  virtual ~PointerWindow() = default;
  // Asks for a notice when the pointer leaves the window.
  virtual void track_leave() = 0;
  // Moves the window's top-left corner to `origin`.
  virtual void move_to(ScreenPoint origin) = 0;
  // Hands the controller's events to the app (settings, analytics).
  virtual void drain_events() = 0;
  // Brings the window back when it is no longer well visible.
  virtual void keep_on_screen() = 0;
  // Saves where the window stands in the settings.
  virtual void remember_position() = 0;
  // The window under the cursor is the character window, or its root is.
  virtual bool cursor_over_window() = 0;
};

// Everything a pointer message reaches.
struct PointerTarget {
  Controller& controller;
  PlayerPort& player;
  PointerWindow& window;
};

// The cursor moved 3 × scale pixels or more away from the press.
bool passes_drag_threshold(ScreenPoint press, ScreenPoint cursor, double scale);
// Where the window goes while carried: it keeps the offset it had to the
// press (cursor + origin - press, clamped to the coordinate range).
ScreenPoint carried_origin(ScreenPoint press, ScreenPoint window_origin, ScreenPoint cursor);

class Pointer {
 public:
  // The left button went down on the character at `at` (screen), with the
  // window's top-left corner at `window_origin`.
  void press(ScreenPoint at, ScreenPoint window_origin);
  // The pointer moved over the window (or anywhere, while captured).
  void move(ScreenPoint cursor, double scale, double now, PointerTarget target);
  // The button went up, or the capture went to another window.
  void release(double now, PointerTarget target);
  // The pointer left the window.
  void left(double now, PointerTarget target);

  DragState drag_state() const { return drag_; }
  bool hover_tracked() const { return hover_tracked_; }

 private:
  ScreenPoint press_point_;
  ScreenPoint origin_at_press_;
  DragState drag_ = DragState::idle;
  bool hover_tracked_ = false;
};

}  // namespace shell
