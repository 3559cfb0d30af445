#include "shell/frame_delay.hpp"

#include <algorithm>
#include <cmath>

#include "player/player.hpp"

namespace shell {

namespace {

// No later than `due`; a NaN difference leaves the delay as it was.
double until(double delay, double now, std::optional<double> due) {
  if (!due) return delay;
  const double left = *due - now;
  return std::isnan(left) ? delay : std::min(delay, left);
}

}  // namespace

PlayerPace pace_of(const player::Player& p, bool shell_started) {
  PlayerPace pace;
  pace.shell_started = shell_started;
  pace.has_current_slot = p.current_slot().has_value();
  // The player does not tell its file requests apart; a slot waiting for
  // its clip, sounds being loaded and results ready for the next frame are
  // what it waits for.
  pace.files_outstanding = p.waiting_for_files();
  return pace;
}

double frame_delay(double now, const std::optional<PlayerPace>& player, bool playing,
                   std::optional<double> controller_due) {
  if (!player) return longest_delay;
  double delay = clip_frame_delay;
  if (player->closed) {
    delay = closed_player_delay;
  } else if (!player->has_current_slot && !player->files_outstanding && player->shell_started) {
    delay = still_frame_delay;
  }
  if (!playing) delay = std::max(delay, paused_delay_floor);
  delay = std::min(delay, longest_delay);
  return until(delay, now, controller_due);
}

double loop_delay(double now, double delay, const LaterTimers& timers) {
  delay = until(delay, now, timers.usage_heartbeat_due);
  if (timers.last_flush) delay = until(delay, now, *timers.last_flush + analytics_flush_interval);
  delay = until(delay, now, timers.updater_due);
  // NaN only when the frame delay itself was; the loop then goes round.
  if (std::isnan(delay)) return 0.0;
  return std::clamp(delay, 0.0, longest_delay);
}

}  // namespace shell
