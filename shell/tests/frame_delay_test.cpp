// How long the loop may sleep after a tick: the frame delay and the later
// timers, as one table.
#include "shell/frame_delay.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using shell::LaterTimers;
using shell::PlayerPace;

// An arbitrary moment in seconds. Times in the tables are written relative to it, while the
// expected delays are durations.
constexpr double now = 5000.0;
const double nan = std::nan("");

// The flags stand, in order, for closed, a clip showing, a file on its way and started, as the
// rows that use these constants show.
const PlayerPace clip{false, true, false, true};
const PlayerPace still{false, false, false, true};
const PlayerPace still_loading{false, false, true, true};
const PlayerPace before_start{false, false, false, false};
const PlayerPace closed{true, false, false, true};

TEST(FrameDelay, TheLoopSleepsAsThePlayerAndTheTimersAsk) {
  struct Case {
    const char* what;
    std::optional<PlayerPace> player;
    bool playing;
    std::optional<double> controller_due;
    // The first and third values are due times, but the second is the time of the last flush,
    // which falls due 30 seconds later.
    LaterTimers later;
    double delay;
  };
  // The shortest wait wins, and a time already past gives zero. A flush 12 seconds ago leaves 30 -
  // 12 = 18; one 31 seconds ago is overdue. In "the earliest of all" the candidates are 1.0, 0.9,
  // 0.7, 30 - 29.6 = 0.4 and 0.5, so 0.4 is expected. NaN and infinity must leave the delay as it
  // was, and without a player the controller's time is ignored.
  const std::vector<Case> cases = {
      {"a clip plays", clip, true, std::nullopt, {}, 1.0 / 120.0},
      {"a still stands", still, true, std::nullopt, {}, 0.05},
      {"a still while a file is on its way", still_loading, true, std::nullopt, {}, 1.0 / 120.0},
      {"nothing shown before the shell started", before_start, true, std::nullopt, {}, 1.0 / 120.0},
      {"the player is closed", closed, true, std::nullopt, {}, 1.0},
      {"paused with a clip", clip, false, std::nullopt, {}, 0.5},
      {"paused with a still", still, false, std::nullopt, {}, 0.5},
      {"paused, player closed", closed, false, std::nullopt, {}, 1.0},
      {"no player: an hour", std::nullopt, true, std::nullopt, {}, 3600.0},
      {"no player: the controller is not asked", std::nullopt, true, now + 2, {}, 3600.0},
      {"the controller is due sooner than the frame", clip, true, now + 0.002, {}, 0.002},
      {"the controller is due later than the frame", clip, true, now + 10, {}, 1.0 / 120.0},
      {"the controller's time shortens a pause", still, false, now + 0.2, {}, 0.2},
      {"the controller was due already", clip, true, now - 3, {}, 0.0},
      {"the controller's difference is NaN", still, true, nan, {}, 0.05},
      {"paused, the controller's time is NaN", still, false, nan, {}, 0.5},
      {"no player, the usage heartbeat",
       std::nullopt,
       true,
       std::nullopt,
       {now + 600, std::nullopt, std::nullopt},
       600.0},
      {"analytics events wait: 30 s after the last flush",
       std::nullopt,
       true,
       std::nullopt,
       {now + 600, now - 12, std::nullopt},
       18.0},
      {"analytics flush overdue",
       still,
       true,
       std::nullopt,
       {std::nullopt, now - 31, std::nullopt},
       0.0},
      {"the updater's next due time",
       std::nullopt,
       true,
       std::nullopt,
       {now + 600, std::nullopt, now + 42},
       42.0},
      {"the earliest of all", closed, true, now + 0.9, {now + 0.7, now - 29.6, now + 0.5}, 0.4},
      {"timers later than the frame leave it",
       clip,
       true,
       now + 1,
       {now + 3600, now, now + 100},
       1.0 / 120.0},
      {"a NaN timer leaves the delay", std::nullopt, true, std::nullopt, {nan, nan, nan}, 3600.0},
      {"an infinite timer leaves the delay",
       std::nullopt,
       true,
       std::nullopt,
       {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
       3600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two functions run as a chain: the player and controller set the first delay, then the
    // later timers may shorten it. The expected value is the end result of both.
    const double frame = shell::frame_delay(now, c.player, c.playing, c.controller_due);
    // A tolerance is needed because subtracting two times near 5000 does not give back a value
    // such as 0.002 exactly.
    EXPECT_NEAR(shell::loop_delay(now, frame, c.later), c.delay, 1e-9);
  }
}

TEST(FrameDelay, TheResultStaysWithinZeroAndAnHour) {
  // With no timers set, the limits apply to the frame delay itself, at both ends.
  EXPECT_EQ(shell::loop_delay(now, 7200.0, {}), 3600.0);
  EXPECT_EQ(shell::loop_delay(now, -1.0, {}), 0.0);
  // A timer very long overdue must give zero, not a large negative sleep.
  EXPECT_EQ(shell::loop_delay(now, 1.0, {now - 1e9, std::nullopt, std::nullopt}), 0.0);
}

}  // namespace
