// Monitors as the shell sees them: plain records that the Windows layer fills
// from its monitor enumeration, and the two questions the placement asks of a
// window rectangle. All coordinates are physical pixels of the virtual screen
// (the process is per-monitor DPI aware); a monitor's scale is its DPI / 96.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// Left and top inside, right and bottom outside, as Windows gives them.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The square of side `side` with its top left corner at `origin`.
Rect square_at(Point origin, std::int32_t side);

// DPI / 96; a DPI of 0 counts as 96.
double scale_of_dpi(std::uint32_t dpi);

struct Monitor {
  std::string device;      // the device name, e.g. "\\.\DISPLAY1"
  Rect area;               // the whole monitor
  Rect work;               // without the taskbar and docked bars
  std::uint32_t dpi = 96;  // effective DPI; 96 when it could not be had
  bool primary = false;
  double scale() const { return scale_of_dpi(dpi); }
};

// round(value) as i32: NaN gives 0, values beyond the range the nearest end.
std::int32_t round_to_i32(double value);
// Sums of coordinates are taken in 64 bits and brought back into range with
// this, so that a rectangle at the far end of the range cannot wrap round.
std::int32_t clamp_to_i32(std::int64_t value);

// The largest window side in pixels: layered windows and their bitmaps much
// larger than this cannot be made.
inline constexpr std::int32_t max_window_side = 8192;

// The character's side in pixels at `scale`: round(size × scale) within 1
// and max_window_side; NaN gives 0.
std::int32_t pixel_size(double size, double scale);

// The primary monitor, else the first; null without monitors.
const Monitor* primary_monitor(std::span<const Monitor> monitors);

// The first monitor of that device name; null when there is none.
const Monitor* monitor_named(std::span<const Monitor> monitors, std::string_view device);

// The monitor whose area overlaps `window` most (on equal areas the later
// one); with no overlap at all the primary one, else the first; null without
// monitors.
const Monitor* monitor_of(std::span<const Monitor> monitors, Rect window);

// On some monitor the part of `window` inside its area is at least
// min(round(48 × scale), window width) wide and min(round(48 × scale), window
// height) high: a window narrower or lower than that counts as well visible
// when it is wholly on a monitor in that direction. A window without width or
// height is never well visible.
bool well_visible(std::span<const Monitor> monitors, Rect window);

}  // namespace shell
