// The watchdog's arithmetic over times, and its thread driven by a test clock.
#include "shell/watchdog.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "shell/rescue.hpp"

namespace {

constexpr std::uint64_t s = 1000;  // ms

TEST(Watch, PushesTheDeadlineAfterAGapAndFiresOnlyWhenItPassed) {
  struct Case {
    const char* what;
    std::uint64_t deadline;
    std::uint64_t last;
    std::uint64_t now;
    bool quitting;
    bool stalled;
    std::uint64_t deadline_after;
  };
  // The gap is `now` minus `last`. At exactly 15 s it is no sleep, so the deadline of 110 s has
  // passed at 115 s and the loop is stalled; 1 ms more makes it a sleep, and the deadline becomes
  // 115'001 + 45'000 = 160'001 ms. Zero means off and must stay zero through a sleep. With the
  // clock gone back, an unsigned difference would wrap to a huge gap, so that case expects a plain
  // stall.
  const std::vector<Case> cases = {
      {"turning loop", 150 * s, 100 * s, 105 * s, false, false, 150 * s},
      {"deadline reached, not passed", 105 * s, 100 * s, 105 * s, false, false, 105 * s},
      {"deadline passed by 1 ms", 105 * s, 100 * s, 105 * s + 1, false, true, 105 * s},
      {"watchdog off", 0, 100 * s, 200 * s, false, false, 0},
      {"quit sequence began", 100 * s, 100 * s, 105 * s, true, false, 100 * s},
      {"gap of exactly 15 s is no sleep", 110 * s, 100 * s, 115 * s, false, true, 110 * s},
      {"15 s and 1 ms: pushed to now + 45 s", 110 * s, 100 * s, 115 * s + 1, false, false,
       160 * s + 1},
      {"an hour of sleep", 145 * s, 100 * s, 3700 * s, false, false, 3745 * s},
      {"a later deadline is never moved back", 5000 * s, 100 * s, 3700 * s, false, false, 5000 * s},
      {"sleep with the watchdog off stays off", 0, 100 * s, 3700 * s, false, false, 0},
      {"a clock that went back is no gap", 50 * s, 100 * s, 60 * s, false, true, 50 * s},
      {"push saturates", 1, 0, std::numeric_limits<std::uint64_t>::max() - 10 * s, false, false,
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state for each case, since watch may move the deadline in it.
    shell::RescueState state;
    state.deadline_ms = c.deadline;
    state.quitting = c.quitting;
    const shell::WatchVerdict verdict = shell::watch(state, c.last, c.now);
    EXPECT_EQ(verdict.stalled, c.stalled);
    EXPECT_EQ(state.deadline_ms.load(), c.deadline_after);
    // The verdict carries the deadline as it stands after a push, not the one the call began with.
    EXPECT_EQ(verdict.deadline_ms, c.deadline_after);
  }
}

TEST(Watch, NamesTheStallByPhaseAndLateness) {
  struct Case {
    std::uint8_t phase;
    std::uint64_t now;
    std::uint64_t deadline;
    const char* at;
    const char* message;
  };
  // The message counts from the last turn: 45 s plus the time since the deadline, in whole seconds
  // rounded down. 112'999 - 100'000 ms is 12 s, which gives 57 s.
  const std::vector<Case> cases = {
      {3, 100 * s + 1, 100 * s, "player", "no turn for 45 s"},
      {7, 112 * s + 999, 100 * s, "waiting", "no turn for 57 s"},
      {0, 1000 * s, 100 * s, "messages", "no turn for 945 s"},
  };
  for (const Case& c : cases) {
    const shell::Failure failure = shell::stall_failure(c.phase, c.now, c.deadline);
    EXPECT_EQ(failure.kind, "stuck");
    EXPECT_EQ(failure.at, c.at);
    EXPECT_EQ(failure.thread, "main");
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST(Heartbeat, SetsTheDeadlineAndTheQuitSwitchesItOff) {
  shell::RescueState state;
  shell::heartbeat(state, 10 * s);
  EXPECT_EQ(state.deadline_ms, 55 * s);
  shell::set_phase(state, shell::LoopPhase::draw);
  EXPECT_EQ(state.phase, 4);
  // Quitting both raises the flag and zeroes the deadline; either one alone keeps watch from
  // reporting a stall, as the table above shows.
  shell::begin_quit(state);
  EXPECT_EQ(state.deadline_ms, 0U);
  EXPECT_TRUE(state.quitting);

  struct Case {
    double seconds;
    std::uint64_t ms;
  };
  // Converting a double outside the integer's range is undefined in C++, so negative values and
  // NaN are expected as 0 and values too large as the maximum.
  const std::vector<Case> cases = {
      {1.5, 1500},
      {0.0, 0},
      {-3.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::clock_ms(c.seconds), c.ms) << c.seconds;
}

// A clock that steps through given times, one per reading, then stands.
class Script {
 public:
  explicit Script(std::vector<std::uint64_t> times) : times_(std::move(times)) {}
  // Locked because the watchdog's thread takes readings. The index keeps counting past the end
  // while min holds it at the last time; with no times at all, at() throws.
  std::uint64_t now() {
    const std::lock_guard lock(mutex_);
    return times_.at(std::min(next_++, times_.size() - 1));
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> times_;
  std::size_t next_ = 0;
};

TEST(WatchdogThread, SleepIsForgivenAndAStallIsRescuedOnce) {
  shell::RescueState state;
  // 45 s after the clock's first reading, as a heartbeat at 100 s would have set it.
  state.deadline_ms = 145 * s;
  state.phase = static_cast<std::uint8_t>(shell::LoopPhase::shows);
  // Starts at 100 s, wakes at 105 s, then after an hour's sleep (the
  // deadline moves to 3745 s), then every 10 s until the deadline passed.
  Script clock({100 * s, 105 * s, 3700 * s, 3710 * s, 3720 * s, 3730 * s, 3740 * s, 3746 * s});
  // Guards `stalls`, which the watchdog's thread fills while the test's thread waits.
  std::mutex mutex;
  std::condition_variable stalled;
  std::vector<shell::Failure> stalls;
  {
    // The real interval is 1 ms, so the scripted hour passes in a few wake-ups. From 105 s to 3700
    // s is a gap and moves the deadline to 3745 s; the 10 s steps after it are not gaps, and 3746
    // s is the first reading past the deadline.
    const shell::Watchdog watchdog(
        state, [&] { return clock.now(); },
        [&](const shell::Failure& f) {
          const std::lock_guard lock(mutex);
          stalls.push_back(f);
          stalled.notify_all();
        },
        std::chrono::milliseconds(1));
    // Declared after the watchdog, so the lock is released before the watchdog is destroyed and a
    // callback waiting for the mutex can still finish.
    std::unique_lock lock(mutex);
    // Bounded only so that a fault fails instead of hanging.
    stalled.wait_for(lock, std::chrono::seconds(30), [&] { return !stalls.empty(); });
  }
  // The clock stands at 3746 s, past the deadline for good, so a thread that reported at every
  // wake-up could add more than one.
  ASSERT_EQ(stalls.size(), 1U);
  EXPECT_EQ(stalls[0].kind, "stuck");
  EXPECT_EQ(stalls[0].at, "shows");
  EXPECT_EQ(stalls[0].message, "no turn for 46 s");
  EXPECT_EQ(state.deadline_ms, 3745 * s);
}

TEST(WatchdogThread, StopsWhenDestroyed) {
  shell::RescueState state;
  // Atomic because the clock may be read on the watchdog's thread while the test owns the counter.
  std::atomic<int> readings{0};
  {
    // With an interval of an hour the destructor has to wake the waiting thread; if it waited for
    // the interval to end, the test would hang that long.
    const shell::Watchdog watchdog(
        state,
        [&] {
          ++readings;
          return std::uint64_t{0};
        },
        [](const shell::Failure&) { FAIL() << "no stall without a deadline"; },
        std::chrono::hours(1));
  }
  EXPECT_EQ(readings, 1);  // the start; the hour never passed
}

}  // namespace
