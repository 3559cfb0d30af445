/*
 * Holds the geometry for placing a window on monitors: saturating conversions to 32-bit pixels,
 * scale from DPI, lookup of a monitor and the test of how much of a window shows. Sums and
 * differences of coordinates are done in 64 bits and clamped when they become coordinates again.
 * Lookups return pointers into the caller's span, or null, so they last no longer than its
 * elements.
 */
#include "shell/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shell {

namespace {

using Limits = std::numeric_limits<std::int32_t>;

// Widened before subtracting: from -2^31 to 2^31 - 1 is 2^32 - 1, too much for a signed 32-bit
// result.
std::int64_t width(Rect r) {
  return std::int64_t{r.right} - r.left;
}

std::int64_t height(Rect r) {
  return std::int64_t{r.bottom} - r.top;
}

// The overlap's width and height; 0 where the two do not meet.
std::int64_t overlap_width(Rect a, Rect b) {
  return std::max<std::int64_t>(
      0, std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left));
}

std::int64_t overlap_height(Rect a, Rect b) {
  return std::max<std::int64_t>(
      0, std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top));
}

}  // namespace

Rect square_at(Point origin, std::int32_t side) {
  return {origin.x, origin.y, clamp_to_i32(std::int64_t{origin.x} + side),
          clamp_to_i32(std::int64_t{origin.y} + side)};
}

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, Limits::min(), Limits::max()));
}

// 96 is a scale of 1.0, so 144 gives 1.5; 0 falls back to 1.0.
double scale_of_dpi(std::uint32_t dpi) {
  return dpi == 0 ? 1.0 : static_cast<double>(dpi) / 96.0;
}

std::int32_t round_to_i32(double value) {
  const double rounded = std::round(value);
  if (std::isnan(rounded)) return 0;
  // The limits are checked before the cast, which is undefined for a double outside the range.
  if (rounded >= static_cast<double>(Limits::max())) return Limits::max();
  if (rounded <= static_cast<double>(Limits::min())) return Limits::min();
  return static_cast<std::int32_t>(rounded);
}

std::int32_t pixel_size(double size, double scale) {
  const double pixels = size * scale;
  if (std::isnan(pixels)) return 0;
  return std::clamp(round_to_i32(pixels), 1, max_window_side);
}

const Monitor* primary_monitor(std::span<const Monitor> monitors) {
  const auto primary = std::ranges::find_if(monitors, &Monitor::primary);
  if (primary != monitors.end()) return &*primary;
  return monitors.empty() ? nullptr : monitors.data();
}

const Monitor* monitor_named(std::span<const Monitor> monitors, std::string_view device) {
  const auto named = std::ranges::find(monitors, device, &Monitor::device);
  return named == monitors.end() ? nullptr : &*named;
}

const Monitor* monitor_of(std::span<const Monitor> monitors, Rect window) {
  const Monitor* best = nullptr;
  std::int64_t best_area = 0;
  for (const Monitor& monitor : monitors) {
    // Both factors are below 2^32, so the product fits.
    const std::int64_t area =
        overlap_width(window, monitor.area) * overlap_height(window, monitor.area);
    // With >= the later of two equal overlaps wins; a window that meets no monitor goes to the
    // primary one.
    if (area > 0 && area >= best_area) {
      best = &monitor;
      best_area = area;
    }
  }
  return best != nullptr ? best : primary_monitor(monitors);
}

bool well_visible(std::span<const Monitor> monitors, Rect window) {
  const std::int64_t window_width = width(window);
  const std::int64_t window_height = height(window);
  // A square squeezed against the end of the coordinate range shows nothing.
  if (window_width <= 0 || window_height <= 0) return false;
  return std::ranges::any_of(monitors, [&](const Monitor& monitor) {
    // At scale 1.5 the need is 72 pixels each way, but a window 50 wide needs just its full 50.
    // Both must show on the same monitor; parts on two are not added up.
    const std::int64_t need = round_to_i32(48.0 * monitor.scale());
    return overlap_width(window, monitor.area) >= std::min(need, window_width) &&
           overlap_height(window, monitor.area) >= std::min(need, window_height);
  });
}

}  // namespace shell
