// Where the character window stands: its first placement, keeping it on a
// monitor, remembering where the user put it, and its size after a DPI
// change. Pure logic over monitor records (monitor.hpp); the Windows layer
// collects the monitors, moves the window and writes the settings.
//
// The character is a square of `size` 96-DPI units; on a monitor of scale s
// it is pixel_size(size, s) pixels wide and high.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shell/monitor.hpp"
#include "shell/settings.hpp"  // SavedPosition

namespace shell {

struct Placement {
  Point origin;
  std::int32_t side = 0;  // pixels
  double scale = 1.0;     // becomes the app state's scale
  // Remember the position right after the window exists (an installed launch).
  bool remember = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The bottom right corner of the monitor's work area, 40 and 20 units in from
// its right and bottom edges, for a window of `side` pixels.
Point default_spot(const Monitor& monitor, std::int32_t side);

// The window's first placement. Without monitors: (100, 100) at scale 1. An
// installed launch is centred on the work area of the primary monitor (else
// the first); otherwise a saved position is used when its monitor exists and
// the window would be well visible there; otherwise the default spot of the
// primary monitor (else the first).
Placement place_window(std::span<const Monitor> monitors, double size, bool installed_launch,
                       const std::optional<SavedPosition>& saved);

// After waking, a display change, a second launch and the end of a drag:
// where to move a window that is not well visible (the default spot of the
// primary monitor, else the first, for the character's size at that
// monitor's scale); nothing when it is, or without monitors. After a move
// the position is remembered.
std::optional<Point> keep_on_screen(std::span<const Monitor> monitors, Rect window, double size);

// The window's position relative to the monitor it is mostly on, in that
// monitor's 96-DPI units; nothing without monitors.
std::optional<SavedPosition> remember_position(std::span<const Monitor> monitors, Rect window);

struct DpiChange {
  double scale = 1.0;
  std::int32_t side = 0;      // the player's new frame size, both ways
  std::optional<Point> move;  // the suggested rectangle's top left corner
  friend bool operator==(const DpiChange&, const DpiChange&) = default;
};

// The window's monitor changed its DPI or the window moved to another one.
// `dpi` is what the message carries (0 counts as 96); while a press or a drag
// is under way the position is left to the pointer.
DpiChange dpi_change(std::uint32_t dpi, double size, Rect suggested, bool pointer_busy);

// A change that waited in the notice queue (the message found the state in
// use). The suggested rectangle may be stale by then: a drag that ended since
// put the window somewhere else. So the new size is applied around the
// window's current centre instead; `move` is then where the window's top left
// corner goes, and the position to remember is the square there.
DpiChange deferred_dpi_change(std::uint32_t dpi, double size, Rect window, bool pointer_busy);

}  // namespace shell
