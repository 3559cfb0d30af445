#include "shell/placement.hpp"

namespace shell {

namespace {

// Where the window stands when there is no monitor to place it on.
constexpr Point no_monitor_origin{100, 100};

}  // namespace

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

  if (installed_launch) {
    const Rect& work = picked->work;
    const std::int64_t x = work.left + (std::int64_t{work.right} - work.left - side) / 2;
    const std::int64_t y = work.top + (std::int64_t{work.bottom} - work.top - side) / 2;
    return {{clamp_to_i32(x), clamp_to_i32(y)}, side, scale, true};
  }

  if (saved) {
    if (const Monitor* monitor = monitor_named(monitors, saved->monitor)) {
      const double saved_scale = monitor->scale();
      const Point origin{
          clamp_to_i32(std::int64_t{monitor->area.left} + round_to_i32(saved->x * saved_scale)),
          clamp_to_i32(std::int64_t{monitor->area.top} + round_to_i32(saved->y * saved_scale))};
      const std::int32_t saved_side = pixel_size(size, saved_scale);
      if (well_visible(monitors, square_at(origin, saved_side))) {
        return {origin, saved_side, saved_scale, false};
      }
    }
  }

  return {default_spot(*picked, side), side, scale, false};
}

std::optional<Point> keep_on_screen(std::span<const Monitor> monitors, Rect window, double size) {
  const Monitor* primary = primary_monitor(monitors);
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

}  // namespace shell
