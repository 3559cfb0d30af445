/*
 * Counts calls made through a hook on another thread, and checks that a satisfied wait reports
 * true while one that nothing satisfies reports false once its time is up.
 */
#include "base/wake_counter.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(WakeCounter, CountsCallsFromOtherThreadsAndWakesTheWaiter) {
  base::WakeCounter counter;
  EXPECT_FALSE(counter.wait_past(0, 10ms));  // nobody called
  std::thread worker([hook = counter.hook()] {
    std::this_thread::sleep_for(20ms);
    hook();
    hook();
  });
  EXPECT_TRUE(counter.wait_for(30s, [&] { return counter.calls() == 2; }));
  worker.join();
  EXPECT_EQ(counter.hooks_held(), 0);  // the thread let go of its copy
  EXPECT_TRUE(counter.wait_past(1, 0ms));
  EXPECT_FALSE(counter.wait_past(2, 10ms));
}

}  // namespace
