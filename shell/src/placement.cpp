/*
 * Decides where the window stands and how large it is, in whole pixels, and returns the answer for
 * the caller to apply. Sizes come in unscaled and are multiplied by a monitor's scale; a saved
 * position is the offset from its monitor's corner divided by that scale, so place_window can undo
 * what remember_position did. When nothing better holds, default_spot gives the lower right of the
 * primary monitor's work area.
 */
#include "shell/placement.hpp"

#include <cmath>
#include <limits>

namespace shell {

namespace {

// Where the window stands when there is no monitor to place it on.
constexpr Point no_monitor_origin{100, 100};

// The rounded corner when the square of `side` starting there lies wholly in
// the 32-bit coordinate range; nothing otherwise (NaN included).
std::optional<Point> origin_in_range(double x, double y, std::int32_t side) {
  const auto fits = [side](double at) {
    // Rounded the same way as in round_to_i32, so the check is about the very corner returned. A
    // NaN fails the first comparison.
    const double rounded = std::round(at);
    return rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
           rounded + side <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
  };
  if (!fits(x) || !fits(y)) return std::nullopt;
  return Point{round_to_i32(x), round_to_i32(y)};
}

}  // namespace

// Leaves 40 unscaled pixels to the right and 20 below: at scale 1.5, with the work area ending at
// 1920 and a side of 200, x is 1920 - 200 - 60 = 1660.
Point default_spot(const Monitor& monitor, std::int32_t side) {
  const double scale = monitor.scale();
  return {clamp_to_i32(std::int64_t{monitor.work.right} - side - round_to_i32(40.0 * scale)),
          clamp_to_i32(std::int64_t{monitor.work.bottom} - side - round_to_i32(20.0 * scale))};
}

Placement place_window(std::span<const Monitor> monitors, double size, bool installed_launch,
                       const std::optional<SavedPosition>& saved) {
  const Monitor* picked = primary_monitor(monitors);
  if (picked == nullptr) {
    return {no_monitor_origin, pixel_size(size, 1.0), 1.0, installed_launch};
  }
  const double scale = picked->scale();
  const std::int32_t side = pixel_size(size, scale);

  // An installed launch ignores the saved position and takes the middle: a side of 200 in a work
  // area from 0 to 1920 gives x = 860.
  if (installed_launch) {
    const Rect& work = picked->work;
    const std::int64_t x = work.left + (std::int64_t{work.right} - work.left - side) / 2;
    const std::int64_t y = work.top + (std::int64_t{work.bottom} - work.top - side) / 2;
    return {{clamp_to_i32(x), clamp_to_i32(y)}, side, scale, true};
  }

  if (saved) {
    if (const Monitor* monitor = monitor_named(monitors, saved->monitor)) {
      // The saved monitor may have another scale than the primary one, so the side is worked out
      // anew.
      const double saved_scale = monitor->scale();
      const std::int32_t saved_side = pixel_size(size, saved_scale);
      // Only a square that fits the coordinate range whole can be where it
      // was saved: clamping its corner would collapse it.
      const std::optional<Point> origin = origin_in_range(
          static_cast<double>(monitor->area.left) + saved->x * saved_scale,
          static_cast<double>(monitor->area.top) + saved->y * saved_scale, saved_side);
      if (origin && well_visible(monitors, square_at(*origin, saved_side))) {
        return {*origin, saved_side, saved_scale, false};
      }
    }
  }

  return {default_spot(*picked, side), side, scale, false};
}

std::optional<Point> keep_on_screen(std::span<const Monitor> monitors, Rect window, double size) {
  const Monitor* primary = primary_monitor(monitors);
  // Nothing means leave the window where it is: enough of it shows, or there is no monitor to move
  // it to.
  if (primary == nullptr || well_visible(monitors, window)) return std::nullopt;
  return default_spot(*primary, pixel_size(size, primary->scale()));
}

std::optional<SavedPosition> remember_position(std::span<const Monitor> monitors, Rect window) {
  const Monitor* monitor = monitor_of(monitors, window);
  if (monitor == nullptr) return std::nullopt;
  const double scale = monitor->scale();
  return SavedPosition{
      monitor->device,
      (static_cast<double>(window.left) - static_cast<double>(monitor->area.left)) / scale,
      (static_cast<double>(window.top) - static_cast<double>(monitor->area.top)) / scale};
}

DpiChange dpi_change(std::uint32_t dpi, double size, Rect suggested, bool pointer_busy) {
  const double scale = scale_of_dpi(dpi);
  DpiChange change{scale, pixel_size(size, scale), std::nullopt};
  if (!pointer_busy) change.move = Point{suggested.left, suggested.top};
  return change;
}

DpiChange deferred_dpi_change(std::uint32_t dpi, double size, Rect window, bool pointer_busy) {
  const double scale = scale_of_dpi(dpi);
  DpiChange change{scale, pixel_size(size, scale), std::nullopt};
  if (pointer_busy) return change;
  // Twice the centre, to stay in whole pixels.
  const std::int64_t x2 = std::int64_t{window.left} + window.right;
  const std::int64_t y2 = std::int64_t{window.top} + window.bottom;
  // Keeps the centre: a window from 100 to 300 growing to a side of 300 gives (400 - 300) / 2 =
  // 50, so it spans 50 to 350.
  change.move = Point{clamp_to_i32((x2 - change.side) / 2), clamp_to_i32((y2 - change.side) / 2)};
  return change;
}

}  // namespace shell
