// Monitor records and the two questions asked of a window rectangle, over
// layouts with mixed DPI, negative coordinates and no monitors at all.
#include "shell/monitor.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using shell::Monitor;
using shell::Rect;

// The same rectangle fills both of the record's areas, so these layouts do not tell the two apart.
Monitor monitor(std::string device, Rect area, std::uint32_t dpi = 96, bool primary = false) {
  return {std::move(device), area, area, dpi, primary};
}

// A 4K monitor at 150 % left of and above a 1080p primary monitor.
const std::vector<Monitor> two_side_by_side = {
    monitor(R"(\\.\DISPLAY1)", {0, 0, 1920, 1080}, 96, true),
    monitor(R"(\\.\DISPLAY2)", {-3840, -1080, 0, 1080}, 144),
};

TEST(Monitor, ScaleAndPixelSize) {
  // An unknown DPI of 0 counts as 96. Otherwise the scale is the DPI divided by 96, so 120 gives
  // 1.25.
  EXPECT_EQ(shell::scale_of_dpi(0), 1.0);
  EXPECT_EQ(shell::scale_of_dpi(96), 1.0);
  EXPECT_EQ(shell::scale_of_dpi(120), 1.25);
  EXPECT_EQ(shell::scale_of_dpi(192), 2.0);

  struct Case {
    double size;
    double scale;
    std::int32_t pixels;
  };
  // The size times the scale is rounded and then kept between 1 and max_window_side: 200 at 1.75
  // gives 350, and 0.4 rounds to 0 but is raised to 1. NaN gives 0, below that minimum.
  const std::vector<Case> cases = {
      {200, 1.0, 200},
      {200, 1.25, 250},
      {200, 1.75, 350},
      {100.5, 1.0, 101},  // halves round away from zero
      {0.4, 1.0, 1},
      {0, 2.0, 1},
      {-50, 1.0, 1},
      {1e300, 1.0, shell::max_window_side},
      {8000, 1.5, shell::max_window_side},
      {std::nan(""), 1.0, 0},
  };
  for (const Case& c : cases) {
    // These cases have no names, so a failure is identified by its size and scale.
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.scale);
    EXPECT_EQ(shell::pixel_size(c.size, c.scale), c.pixels);
  }
}

TEST(Monitor, RoundingAndClampingStayInRange) {
  constexpr auto limits = std::numeric_limits<std::int32_t>{};
  // Halves go away from zero on the negative side too, and values beyond the range stop at its
  // ends.
  EXPECT_EQ(shell::round_to_i32(-2.5), -3);
  EXPECT_EQ(shell::round_to_i32(-1e12), limits.min());
  EXPECT_EQ(shell::round_to_i32(std::numeric_limits<double>::infinity()), limits.max());
  // The sum is made in 64 bits, where it cannot overflow, before it is clamped.
  EXPECT_EQ(shell::clamp_to_i32(std::int64_t{limits.max()} + 5), limits.max());
  // The right edge would lie 90 past the largest value and is clamped to it, so this square is
  // only 10 wide; the bottom is -20 + 100 = 80.
  EXPECT_EQ(shell::square_at({limits.max() - 10, -20}, 100),
            (Rect{limits.max() - 10, -20, limits.max(), 80}));
}

TEST(Monitor, PrimaryIsTheFlaggedOneElseTheFirst) {
  const std::vector<Monitor> flagged_second = {monitor("A", {0, 0, 10, 10}),
                                               monitor("B", {10, 0, 20, 10}, 96, true)};
  EXPECT_EQ(shell::primary_monitor(flagged_second)->device, "B");
  const std::vector<Monitor> none_flagged = {monitor("A", {0, 0, 10, 10}),
                                             monitor("B", {10, 0, 20, 10})};
  EXPECT_EQ(shell::primary_monitor(none_flagged)->device, "A");
  // Without monitors there is nothing to fall back on, so callers must be ready for null.
  EXPECT_EQ(shell::primary_monitor({}), nullptr);
}

TEST(Monitor, MonitorOfARectangleTakesTheLargestOverlap) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    Rect window;
    const char* device;  // null: none
  };
  const std::vector<Monitor> equal_halves = {monitor("L", {0, 0, 100, 100}),
                                             monitor("R", {100, 0, 200, 100}, 96, true)};
  // The overlap is compared by area: the window from -150 to 50, 200 high, has 30'000 pixels on
  // the left monitor and 10'000 on the right. On a tie the later monitor in the list wins, whether
  // or not it is the primary. With no overlap at all the primary is taken, or else the first.
  const std::vector<Case> cases = {
      {"wholly on the primary", two_side_by_side, {100, 100, 300, 300}, R"(\\.\DISPLAY1)"},
      {"wholly on the negative side",
       two_side_by_side,
       {-500, -900, -300, -700},
       R"(\\.\DISPLAY2)"},
      {"more on the left one", two_side_by_side, {-150, 0, 50, 200}, R"(\\.\DISPLAY2)"},
      {"more on the right one", two_side_by_side, {-50, 0, 150, 200}, R"(\\.\DISPLAY1)"},
      {"equal overlaps: the later one", equal_halves, {50, 0, 150, 100}, "R"},
      {"equal overlaps, primary first: still the later",
       {equal_halves[1], equal_halves[0]},
       {50, 0, 150, 100},
       "L"},
      {"touching edges are no overlap", equal_halves, {200, 0, 300, 100}, "R"},
      {"off every monitor: the primary",
       two_side_by_side,
       {5000, 5000, 5200, 5200},
       R"(\\.\DISPLAY1)"},
      {"off every monitor, none primary: the first",
       {monitor("A", {0, 0, 10, 10}), monitor("B", {10, 0, 20, 10})},
       {-99, -99, -90, -90},
       "A"},
      {"no monitors", {}, {0, 0, 10, 10}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Monitor* found = shell::monitor_of(c.monitors, c.window);
    if (c.device == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // An assertion and not an expectation, because the next line dereferences the pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->device, c.device);
    }
  }
}

TEST(Monitor, WellVisibleWantsFortyEightUnitsOnOneMonitor) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    Rect window;
    bool visible;
  };
  const std::vector<Monitor> plain = {monitor("A", {0, 0, 1920, 1080}, 96, true)};
  // The same area as the plain layout, but at 1.5 times the scale, so 48 units need 72 pixels.
  const std::vector<Monitor> at_150 = {monitor("A", {0, 0, 1920, 1080}, 144, true)};
  // The two monitors meet at x = 1000, so a window across that edge is split between them.
  const std::vector<Monitor> pair = {monitor("L", {0, 0, 1000, 1000}),
                                     monitor("R", {1000, 0, 2000, 1000}, 96, true)};
  // One monitor must show 48 units in both width and height, or the whole side where the window is
  // smaller than that. A left edge at 1872 leaves 1920 - 1872 = 48 pixels, at 1873 only 47. Parts
  // on different monitors are not added up: 40 on each side of x = 1000 is not enough.
  const std::vector<Case> cases = {
      {"wholly inside", plain, {100, 100, 300, 300}, true},
      {"48 x 48 inside at the bottom right", plain, {1872, 1032, 2072, 1232}, true},
      {"47 wide inside", plain, {1873, 500, 2073, 700}, false},
      {"47 high inside", plain, {500, 1033, 700, 1233}, false},
      {"48 inside at the top left, negative side", plain, {-152, -152, 48, 48}, true},
      {"72 wanted at 150 %: 71 is not enough", at_150, {1849, 0, 2049, 200}, false},
      {"72 wanted at 150 %: 72 is", at_150, {1848, 0, 2048, 200}, true},
      {"a character of 30 wholly inside", plain, {0, 0, 30, 30}, true},
      {"a character of 30 with 29 inside", plain, {-1, 0, 29, 30}, false},
      {"40 on each of two monitors is not 48 on one", pair, {960, 0, 1040, 200}, false},
      {"48 on each of two", pair, {952, 0, 1048, 200}, true},
      {"off every monitor", pair, {3000, 0, 3200, 200}, false},
      {"no monitors", {}, {0, 0, 200, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::well_visible(c.monitors, c.window), c.visible);
  }
}

}  // namespace
