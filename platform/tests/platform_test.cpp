#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/thread.hpp"

namespace {

TEST(PlatformClock, MonotonicAndInSeconds) {
  const platform::Clock& clock = platform::system_clock();
  const double a = clock.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double b = clock.now();
  // Seconds, not ticks or milliseconds: a 30 ms sleep moves it by about 0.03
  // (the upper bound only catches a wrong unit).
  EXPECT_GE(b - a, 0.025);
  EXPECT_LT(b - a, 10.0);
  EXPECT_GE(clock.now(), b);
}

TEST(PlatformThread, NamesTheCallingThread) {
  std::string seen;
  std::thread t([&] {
    platform::set_current_thread_name("pondel-decode");
    seen = platform::current_thread_name();
  });
  t.join();
  EXPECT_EQ(seen, "pondel-decode");
  EXPECT_NE(platform::current_thread_name(), "pondel-decode");  // only that thread
}

}  // namespace
