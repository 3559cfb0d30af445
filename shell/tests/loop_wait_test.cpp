// Turning the tick's delay into the watchdog's deadline and a wait.
#include "shell/loop_wait.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

const double nan = std::nan("");

TEST(LoopWait, TheDeadlineAllowsTheWholeSleep) {
  // 100 s are 100'000 ms; the sleep adds 500 and the fixed allowance 45'000, which makes 145'500.
  EXPECT_EQ(shell::waiting_deadline_ms(100.0, 0.5), 145'500U);
  EXPECT_EQ(shell::waiting_deadline_ms(100.0, 3600.0), 3'745'000U);
  EXPECT_EQ(shell::waiting_deadline_ms(100.0, 0.0), 145'000U);
  // A negative or NaN delay counts as no sleep and does not shorten the allowance.
  EXPECT_EQ(shell::waiting_deadline_ms(100.0, -5.0), 145'000U);
  EXPECT_EQ(shell::waiting_deadline_ms(100.0, nan), 145'000U);
  // Too large a time saturates, as converting an out-of-range double to an integer is undefined.
  EXPECT_EQ(shell::waiting_deadline_ms(1e300, 1.0), std::numeric_limits<std::uint64_t>::max());
}

TEST(LoopWait, DelaysBecomeTimerDueTimesAndTimeOuts) {
  struct Case {
    double delay;
    bool waits;
    std::int64_t due_100ns;
    std::uint32_t timeout_ms;
  };
  // Both results round up, so a wait does not end early: 1/120 s is 83'333.3 units of 100 ns,
  // giving 83'334, and 8.33 ms, giving 9.
  const std::vector<Case> cases = {
      {1.0 / 120.0, true, 83'334, 9},
      {0.05, true, 500'000, 50},
      {0.5, true, 5'000'000, 500},
      {3600.0, true, 36'000'000'000, 3'600'000},
      {1e-9, true, 2, 1},  // below 200 ns the timer waits 200 ns
      {0.0, false, 2, 0},
      {-1.0, false, 2, 0},
      {1e300, true, std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::uint32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    EXPECT_EQ(shell::waits(c.delay), c.waits);
    EXPECT_EQ(shell::timer_due_100ns(c.delay), c.due_100ns);
    EXPECT_EQ(shell::wait_timeout_ms(c.delay), c.timeout_ms);
  }
  EXPECT_EQ(shell::timer_due_100ns(nan), 2);
  EXPECT_EQ(shell::wait_timeout_ms(nan), 0U);
}

}  // namespace
