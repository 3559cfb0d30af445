// The window's first placement, keeping it on screen, remembering where it
// stands and the DPI change, over odd monitor layouts.
#include "shell/placement.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using shell::Monitor;
using shell::Placement;
using shell::Point;
using shell::Rect;
using shell::SavedPosition;

// Monitors are matched to a saved position by this name. Raw strings keep the backslashes as they
// stand, so the text is two backslashes, a dot, one backslash and the name.
const char* const laptop_name = R"(\\.\DISPLAY1)";
const char* const external_name = R"(\\.\DISPLAY2)";

// 1080p at 100 % with a 40 px taskbar at the bottom.
const Monitor laptop{laptop_name, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true};
// 1440p at 150 % to the left of the laptop and reaching higher.
const Monitor external{external_name, {-2560, -360, 0, 1080}, {-2560, -360, 0, 1040}, 144, false};

// The two layouts differ by the external monitor alone, so a rectangle that is fine on `desk` can
// be tried again on `laptop_only` as if that monitor had been unplugged.
const std::vector<Monitor> laptop_only = {laptop};
const std::vector<Monitor> desk = {laptop, external};

constexpr double tovi = 200;  // the character's size in 96-DPI units

// Sizes and saved offsets go in as 96-DPI units, and the placement comes out in pixels at the
// chosen monitor's scale. A centred spot for an installed start comes before a saved position, and
// the primary's default corner is the fallback when the saved one is missing, unknown or too
// little visible.
TEST(Placement, FirstPlacement) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    double size;
    // When set, the window is centred on the primary's work area, a saved position is ignored and
    // `remember` comes back true.
    bool installed;
    // An offset from the named monitor's top left corner in that monitor's units: 100, 50 on the
    // external one is 150, 75 pixels, so the window lands at -2410, -285.
    std::optional<SavedPosition> saved;
    Placement placed;
  };
  // The primary monitor comes second and runs at 150 %.
  const std::vector<Monitor> primary_second = {
      {"B", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 96, false},
      {"A", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 144, true}};
  // Smaller than the character, at negative coordinates, odd width and height.
  const std::vector<Monitor> tiny = {{"T", {-151, -51, -50, 50}, {-151, -51, -50, 50}, 96, true}};
  // With a name that fits both, 10, 10 must give 10, 10 from the first entry and not 1930, 10 from
  // the second.
  const std::vector<Monitor> same_names = {
      {"X", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true},
      {"X", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 96, false}};
  // The gaps to the work area are 40 units on the right and 20 below, which gives 1680, 820 here.
  // They grow with the scale: at 150 % they are 60 and 30 pixels beside a side of 300.
  const Placement laptop_default{{1920 - 200 - 40, 1040 - 200 - 20}, 200, 1.0, false};

  // A saved spot counts when at least 48 pixels show at scale 1, or the whole side of a smaller
  // character: 1872 leaves 1920 - 1872 = 48 and stays, 1873 leaves 47 and falls back. Visibility
  // is judged on the full area, not the work area, since a character of 30 at y 1050 lies wholly
  // below the work area's end at 1040 and is still accepted. On the tiny monitor the spare width
  // is 101 - 200 = -99; halved toward zero that is -49, so the left edge is -200, where rounding
  // down would give -201.
  const std::vector<Case> cases = {
      {"no monitors", {}, tovi, false, std::nullopt, {{100, 100}, 200, 1.0, false}},
      {"no monitors, installed", {}, 150.4, true, std::nullopt, {{100, 100}, 150, 1.0, true}},
      {"default spot", laptop_only, tovi, false, std::nullopt, laptop_default},
      {"default spot on a primary that comes second, at 150 %", primary_second, tovi, false,
       std::nullopt, Placement{{2880 - 300 - 60, 1560 - 300 - 30}, 300, 1.5, false}},
      {"installed: centred on the work area",
       desk,
       tovi,
       true,
       std::nullopt,
       {{860, 420}, 200, 1.0, true}},
      {"installed on a monitor smaller than the character: truncating division",
       tiny,
       tovi,
       true,
       std::nullopt,
       {{-151 + (-99 / 2), -51 + (-99 / 2)}, 200, 1.0, true}},
      {"installed wins over a saved position",
       desk,
       tovi,
       true,
       SavedPosition{external_name, 100, 50},
       {{860, 420}, 200, 1.0, true}},
      {"saved on the 150 % monitor at negative coordinates",
       desk,
       tovi,
       false,
       SavedPosition{external_name, 100, 50},
       {{-2560 + 150, -360 + 75}, 300, 1.5, false}},
      {"saved on a monitor that is gone", desk, tovi, false,
       SavedPosition{R"(\\.\DISPLAY3)", 100, 50}, laptop_default},
      {"saved with only 47 x 200 visible", laptop_only, tovi, false,
       SavedPosition{laptop_name, 1873, 100}, laptop_default},
      {"saved with 48 x 200 visible",
       laptop_only,
       tovi,
       false,
       SavedPosition{laptop_name, 1872, 100},
       {{1872, 100}, 200, 1.0, false}},
      {"saved above the top with 40 visible", laptop_only, tovi, false,
       SavedPosition{laptop_name, 500, -160}, laptop_default},
      {"saved on one monitor, visible on the other: the saved monitor's scale",
       desk,
       tovi,
       false,
       SavedPosition{external_name, 2500 / 1.5, 240},
       {{-60, 0}, 300, 1.5, false}},
      {"a character of 30 tucked into the corner",
       laptop_only,
       30,
       false,
       SavedPosition{laptop_name, 1890, 1050},
       {{1890, 1050}, 30, 1.0, false}},
      {"a character of 30 one pixel over the edge",
       laptop_only,
       30,
       false,
       SavedPosition{laptop_name, 1891, 1050},
       {{1920 - 30 - 40, 1040 - 30 - 20}, 30, 1.0, false}},
      {"two monitors of one name: the first",
       same_names,
       tovi,
       false,
       SavedPosition{"X", 10, 10},
       {{10, 10}, 200, 1.0, false}},
      {"a saved position far beyond the coordinate range", laptop_only, tovi, false,
       SavedPosition{laptop_name, 1e300, -1e300}, laptop_default},
      // Clamped into range, these squares would collapse to no height or width.
      {"saved near the top of the 32-bit range", laptop_only, tovi, false,
       SavedPosition{laptop_name, 100, 3e9}, laptop_default},
      {"saved far to the right", laptop_only, tovi, false, SavedPosition{laptop_name, 1e300, 100},
       laptop_default},
      {"saved one pixel short of the range's end", laptop_only, tovi, false,
       SavedPosition{laptop_name, 2147483647.0 - 199, 100}, laptop_default},
      {"saved not a number", laptop_only, tovi, false, SavedPosition{laptop_name, 100, NAN},
       laptop_default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The extreme saved values must be turned down before they become 32-bit coordinates. A left
    // edge of 2147483647 - 199 fits by itself, but adding the side of 200 gives 2147483648, one
    // past the largest value.
    const Placement placed = shell::place_window(c.monitors, c.size, c.installed, c.saved);
    EXPECT_EQ(placed.origin, c.placed.origin);
    // The side is a whole number of pixels: 150.4 units at scale 1 become 150.
    EXPECT_EQ(placed.side, c.placed.side);
    EXPECT_EQ(placed.scale, c.placed.scale);
    EXPECT_EQ(placed.remember, c.placed.remember);
  }
}

// An empty result means the window may stay; otherwise it is the new origin, the same default
// corner that a first placement would use.
TEST(Placement, KeepOnScreenMovesOnlyAWindowThatIsNotWellVisible) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    Rect window;
    double size;
    std::optional<Point> move;
  };
  // The move is worked out with the side the window will have on the primary, not the one it has
  // now: at scale 2 the 200 units take 400 pixels and the gaps 80 and 40, so the origin is 3360,
  // 1660.
  const Monitor primary_at_200{"P", {0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 192, true};
  // A window of 20 pixels could never show 48, so being wholly visible is enough for it. A
  // rectangle without height or width shows nothing even in the middle of a monitor and is sent to
  // the corner. With no monitors there is nowhere to send the window, so it is left alone.
  const std::vector<Case> cases = {
      {"on the external monitor", desk, {-2410, -285, -2110, 15}, tovi, std::nullopt},
      {"48 units at the laptop's right edge", desk, {1872, 500, 2072, 700}, tovi, std::nullopt},
      {"where the external monitor was",
       laptop_only,
       {-2410, -285, -2110, 15},
       tovi,
       Point{1680, 820}},
      {"47 units at the laptop's right edge", desk, {1873, 500, 2073, 700}, tovi, Point{1680, 820}},
      {"to the primary's default spot at its own scale",
       {external, primary_at_200},
       {5000, 5000, 5200, 5200},
       tovi,
       Point{3840 - 400 - 80, 2100 - 400 - 40}},
      {"a small character wholly on screen", laptop_only, {0, 0, 20, 20}, 20, std::nullopt},
      {"no monitors", {}, {5000, 5000, 5200, 5200}, tovi, std::nullopt},
      {"collapsed to no height on the laptop",
       laptop_only,
       {100, 500, 300, 500},
       tovi,
       Point{1680, 820}},
      {"collapsed to no width", laptop_only, {100, 500, 100, 700}, tovi, Point{1680, 820}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::keep_on_screen(c.monitors, c.window, c.size), c.move);
  }
}

// This is the reverse of placing from a saved position: subtract the monitor's corner, then divide
// by its scale. For the external monitor -2410 + 2560 = 150 pixels, or 100 units.
TEST(Placement, RememberPositionIsRelativeToTheMonitorMostlyUnderTheWindow) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    Rect window;
    std::optional<SavedPosition> offset;
  };
  // The window from -200 to 100 has 200 of its 300 columns on the external monitor, so that one is
  // chosen and the offset is (-200 + 2560) / 1.5. Off every monitor the offset may be negative or
  // larger than the primary; placing it later is what turns it down.
  const std::vector<Case> cases = {
      {"on the laptop", desk, {1680, 820, 1880, 1020}, SavedPosition{laptop_name, 1680, 820}},
      {"on the external monitor, in its units",
       desk,
       {-2410, -285, -2110, 15},
       SavedPosition{external_name, 100, 50}},
      {"mostly on the external monitor",
       desk,
       {-200, 0, 100, 300},
       SavedPosition{external_name, 2360 / 1.5, 360 / 1.5}},
      {"off every monitor: relative to the primary",
       desk,
       {-5000, 3000, -4800, 3200},
       SavedPosition{laptop_name, -5000, 3000}},
      {"no monitors", {}, {0, 0, 200, 200}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::remember_position(c.monitors, c.window), c.offset);
  }
}

TEST(Placement, ARememberedPositionPlacesTheWindowWhereItStood) {
  // Scales whose units are not whole pixels.
  const std::vector<Monitor> mixed = {
      {"A", {0, 0, 2400, 1350}, {0, 0, 2400, 1300}, 120, true},
      {"B", {2400, -333, 5760, 1557}, {2400, -333, 5760, 1557}, 168, false},
      {"C", {-1707, 0, 0, 960}, {-1707, 0, 0, 900}, 108, false}};
  for (const Monitor& monitor : mixed) {
    // The scales are 1.25, 1.75 and 1.125, so the sides are 250, 350 and 225 pixels.
    const std::int32_t side = shell::pixel_size(tovi, monitor.scale());
    // One origin lies near the top left corner and one near the bottom right. Three pixels at 1.75
    // are 1.714... units, so the offset has to keep its fraction and the way back has to round to
    // the nearest pixel, or the window would creep at each start.
    for (const Point origin : {Point{monitor.area.left + 1, monitor.area.top + 3},
                               Point{monitor.area.right - side - 7, monitor.area.bottom - side}}) {
      SCOPED_TRACE(testing::Message() << monitor.device << " " << origin.x << "," << origin.y);
      const std::optional<SavedPosition> offset =
          shell::remember_position(mixed, shell::square_at(origin, side));
      // The offset is dereferenced below, so the test has to stop here if there is none.
      ASSERT_TRUE(offset.has_value());
      EXPECT_EQ(offset->monitor, monitor.device);
      // The installed flag must be false, or the saved offset would be ignored in favour of the
      // centre.
      const Placement placed = shell::place_window(mixed, tovi, false, offset);
      EXPECT_EQ(placed.origin, origin);
      EXPECT_EQ(placed.side, side);
      EXPECT_EQ(placed.scale, monitor.scale());
    }
  }
}

// The new side comes from the character's size and the new DPI, not from the suggested rectangle,
// whose width of 200 does not fit 300 at 144 DPI. Just its top left corner is used.
TEST(Placement, DpiChangeResizesAndMovesUnlessThePointerHoldsTheWindow) {
  const Rect suggested{-300, 40, -100, 240};
  struct Case {
    std::uint32_t dpi;
    bool busy;
    shell::DpiChange change;
  };
  // While the window is busy it is resized without a new origin, so the pointer keeps control of
  // where it is. A DPI of 0 counts as scale 1.
  const std::vector<Case> cases = {
      {144, false, {1.5, 300, Point{-300, 40}}},
      {120, true, {1.25, 250, std::nullopt}},
      {0, false, {1.0, 200, Point{-300, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << (c.busy ? " dragging" : ""));
    EXPECT_EQ(shell::dpi_change(c.dpi, tovi, suggested, c.busy), c.change);
  }
}

// A deferred change ignores the stale suggestion: the window grows or shrinks
// around where it stands now.
TEST(Placement, DeferredDpiChangeKeepsTheWindowWhereItStands) {
  const Rect window{1000, 500, 1200, 700};  // 200 pixels at scale 1, centre 1100, 600
  struct Case {
    std::uint32_t dpi;
    bool busy;
    shell::DpiChange change;
  };
  // The centre 1100, 600 stays put: at 144 DPI half the side is 150, so the origin is 950, 450; at
  // 48 DPI half is 50, so it is 1050, 550. An unchanged scale still returns an origin, the present
  // one, and a busy window gets none.
  const std::vector<Case> cases = {
      {144, false, {1.5, 300, Point{950, 450}}},
      {96, false, {1.0, 200, Point{1000, 500}}},
      {48, false, {0.5, 100, Point{1050, 550}}},
      {120, true, {1.25, 250, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << (c.busy ? " dragging" : ""));
    EXPECT_EQ(shell::deferred_dpi_change(c.dpi, tovi, window, c.busy), c.change);
  }
}

}  // namespace
