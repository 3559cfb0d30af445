// How long the message loop may sleep after a tick: the frame delay that the
// player's state asks for, shortened by the timers due before it. All times
// are seconds of the shell clock.
//
// The loop therefore turns up to 120 times a second while a clip plays, 20
// times while a still stands, twice a second while paused, and once an hour
// or at the next timer when nothing else is due. A due time that lies in the
// past gives 0 (the loop goes round at once); a NaN difference is ignored.
#pragma once

#include <optional>

namespace player {
class Player;
}

namespace shell {

inline constexpr double clip_frame_delay = 1.0 / 120.0;
inline constexpr double still_frame_delay = 0.05;
inline constexpr double closed_player_delay = 1.0;
inline constexpr double paused_delay_floor = 0.5;
inline constexpr double longest_delay = 3600.0;
// Waiting analytics events are flushed this long after the last flush.
inline constexpr double analytics_flush_interval = 30.0;

// What the frame delay reads of the player.
struct PlayerPace {
  bool closed = false;
  bool has_current_slot = false;
  bool files_outstanding = false;  // a file request the player waits for
  bool shell_started = false;
};

// What an open player asks for: the app's tick and `pondel-tool play` read
// it alike, so the tool's times are the app's.
PlayerPace pace_of(const player::Player& p, bool shell_started);

// The tick's frame delay, taken after the controller's timers ran. Without
// a player: an hour. A closed player: 1 s. Otherwise 1/120 s, or 0.05 s when
// a still stands with nothing to wait for (no current slot, no file
// outstanding, the shell started); at least 0.5 s while not playing; at most
// an hour, and no later than the controller's next due time (below 0 when
// that has passed; loop_delay brings it to 0).
//
// With a player this never exceeds 1 s, so the player's own timers (engine
// timers, the next release check) need no place here.
double frame_delay(double now, const std::optional<PlayerPace>& player, bool playing,
                   std::optional<double> controller_due);

// The timers the tick looks at last, after analytics ran.
struct LaterTimers {
  std::optional<double> usage_heartbeat_due;
  // Set only while analytics events wait to be sent.
  std::optional<double> last_flush;
  // Set only when the updater is configured.
  std::optional<double> updater_due;
};

// The tick's result: `delay` shortened to the earliest of these timers, then
// clamped to [0, 3600].
double loop_delay(double now, double delay, const LaterTimers& timers);

}  // namespace shell
