// The character window as the app state places it: where it is created,
// bringing it back onto a monitor, remembering its position, DPI changes.
#include <optional>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// Monitors are read afresh on each call, as they can change while the app runs.
Placement AppState::placement() {
  const std::vector<Monitor> monitors = host_.monitors();
  return place_window(monitors, character_.size, installed_launch_, settings_.position);
}

// window_ is set first because remember_position() does nothing without it.
void AppState::window_created(const Placement& placement) {
  window_ = true;
  scale_ = placement.scale;
  if (placement.remember) remember_position();
}

void AppState::show() {
  if (player_) host_.show_window();
}

// No value means the window can stay where it is. After a move the new position is saved, so the
// next start uses it.
void AppState::keep_on_screen() {
  if (!window_) return;
  const std::vector<Monitor> monitors = host_.monitors();
  if (const std::optional<Point> to =
          shell::keep_on_screen(monitors, host_.window_rect(), character_.size)) {
    host_.move_window(*to);
    remember_position();
  }
}

void AppState::remember_position() {
  if (window_) remember_position_of(host_.window_rect());
}

// When no position can be worked out for this rectangle, the earlier saved one stays and nothing
// is written.
void AppState::remember_position_of(Rect window) {
  const std::vector<Monitor> monitors = host_.monitors();
  if (std::optional<SavedPosition> position = shell::remember_position(monitors, window)) {
    settings_.position = std::move(position);
    save_settings();
  }
}

// Only moves the window; the position is not saved here, which avoids a file write for every step
// of a drag.
void AppState::move_to(ScreenPoint origin) {
  host_.move_window({origin.x, origin.y});
}

void AppState::track_leave() {
  host_.track_leave();
}

bool AppState::cursor_over_window() {
  return host_.cursor_over_window();
}

void AppState::dpi_changed(std::uint32_t dpi, Rect suggested) {
  apply_dpi(dpi, suggested);
}

// The drag state goes into the calculation, so the result can differ while the window is being
// dragged. The scale is always taken over, but the player's size changes only for a positive side
// and the window moves only if a target is given.
void AppState::apply_dpi(std::uint32_t dpi, Rect suggested) {
  const DpiChange change =
      dpi_change(dpi, character_.size, suggested, pointer_.drag_state() != DragState::idle);
  scale_ = change.scale;
  if (player_ && change.side > 0) {
    const auto side = static_cast<std::uint32_t>(change.side);
    player_->set_size(side, side);
  }
  if (window_ && change.move) host_.move_window(*change.move);
}

// Like apply_dpi(), but starts from the window's present rectangle, as the notice brings no
// suggested one. It also saves the new position if the window was moved.
void AppState::apply_deferred_dpi(std::uint32_t dpi) {
  const DpiChange change = deferred_dpi_change(dpi, character_.size, host_.window_rect(),
                                               pointer_.drag_state() != DragState::idle);
  scale_ = change.scale;
  if (player_ && change.side > 0) {
    const auto side = static_cast<std::uint32_t>(change.side);
    player_->set_size(side, side);
  }
  if (!window_ || !change.move) return;
  host_.move_window(*change.move);
  // The window takes the new size with the next picture: the position is
  // that of the square it will be.
  remember_position_of(square_at(*change.move, change.side));
}

}  // namespace shell
