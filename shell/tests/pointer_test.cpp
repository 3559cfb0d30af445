// The pointer state machine over screen points: the drag threshold at
// several scales, the carry, the release and the pointer leaving, with the
// window's and the engine's sides in one log.
#include "shell/pointer.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller_fakes.hpp"

namespace {

using shell::DragState;
using shell::ScreenPoint;
using test::Lines;

constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

// The straight distance is compared with 3 times the scale, and reaching it exactly is enough: 3
// pixels pass at scale 1. At 1.5 the limit is 4.5, so 4, 2 with a length of about 4.47 falls
// short; at 2.5 the limit is 7.5, where 6, 4 (7.21) fails and 6, 5 (7.81) passes.
TEST(DragThreshold, IsThreeTimesTheScaleAlongTheStraightLine) {
  struct Case {
    double scale;
    std::int32_t dx;
    std::int32_t dy;
    bool passes;
  };
  const std::vector<Case> cases = {
      {1, 3, 0, true},     {1, 0, -3, true},   {1, 2, 2, false},   {1, 2, 3, true},
      {1.25, 3, 0, false}, {1.25, 3, 3, true}, {1.5, 4, 0, false}, {1.5, 4, 2, false},
      {1.5, -5, 0, true},  {2, 6, 0, true},    {2, 4, 4, false},   {2, 5, 3, false},
      {2, 0, 6, true},     {2.5, 7, 0, false}, {2.5, 6, 4, false}, {2.5, 6, 5, true},
      {3, 9, 0, true},     {3, 8, 4, false},   {1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " by " << c.dx << "," << c.dy);
    EXPECT_EQ(shell::passes_drag_threshold({100, -40}, {100 + c.dx, -40 + c.dy}, c.scale),
              c.passes);
  }
  // The difference is 4294967295, too large for 32 bits, so it has to be taken in a wider type to
  // count as a long way.
  EXPECT_TRUE(shell::passes_drag_threshold({i32_min, 0}, {i32_max, 0}, 1));
}

// The new origin is the window's origin at the press plus the way the pointer has gone since: 50 +
// 30 and 60 - 10 give 80, 50. Sums outside the 32-bit range stop at its ends instead of wrapping.
TEST(CarriedOrigin, KeepsTheOffsetToThePressAndStaysInRange) {
  EXPECT_EQ(shell::carried_origin({100, 100}, {50, 60}, {130, 90}), (ScreenPoint{80, 50}));
  EXPECT_EQ(shell::carried_origin({-10, 5}, {-300, -200}, {-20, 25}), (ScreenPoint{-310, -180}));
  EXPECT_EQ(shell::carried_origin({0, 0}, {i32_max - 5, i32_min + 5}, {10, -10}),
            (ScreenPoint{i32_max, i32_min}));
}

// The player and the window of one character, writing to one log.
class Desk : public shell::PlayerPort, public shell::PointerWindow {
 public:
  explicit Desk(shell::ControllerConfig config = {}) : controller(std::move(config), 0, 1) {}

  // Commands to the player go into the same log as the window calls, so a test can check the order
  // between the two sides.
  void input(engine::Command command) override { log.push_back(test::describe(command)); }
  std::vector<std::string> actions() const override { return {}; }

  void track_leave() override { log.emplace_back("track"); }
  void move_to(ScreenPoint origin) override {
    log.push_back("move " + std::to_string(origin.x) + "," + std::to_string(origin.y));
  }
  void drain_events() override { log.emplace_back("drain"); }
  void keep_on_screen() override { log.emplace_back("keep"); }
  void remember_position() override { log.emplace_back("remember"); }
  // Both the question and its answer are logged, so a test also sees when the cursor was asked
  // for.
  bool cursor_over_window() override {
    log.emplace_back(cursor_over ? "over" : "elsewhere");
    return cursor_over;
  }

  // The one object stands in for both player and window; the target refers to it, so the desk must
  // outlive the call it is passed to.
  shell::PointerTarget target() { return {controller, *this, *this}; }
  // Empties the log as it returns it, so the next check sees just what happened since this one.
  Lines take() { return std::exchange(log, {}); }

  shell::Controller controller;
  shell::Pointer pointer;
  bool cursor_over = true;
  Lines log;
};

// At scale 1.5 the limit is 4.5 pixels. The moves end 4 and about 3.6 pixels from the press, so
// hovering starts but no carry does.
TEST(Pointer, APressThatStaysUnderTheThresholdChangesNothing) {
  Desk desk;
  // The first point is the pointer, the second the window's origin, both kept for the carry.
  desk.pointer.press({100, 100}, {50, 60});
  EXPECT_EQ(desk.pointer.drag_state(), DragState::pressed);
  desk.pointer.move({104, 100}, 1.5, 1, desk.target());
  desk.pointer.move({102, 103}, 1.5, 2, desk.target());
  EXPECT_EQ(desk.take(), (Lines{"track", "hover on"}));
  desk.pointer.release(3, desk.target());
  EXPECT_EQ(desk.take(), Lines{}) << "no hold, no move, no position saved";
  EXPECT_EQ(desk.pointer.drag_state(), DragState::idle);
  EXPECT_TRUE(desk.controller.hovered());
}

TEST(Pointer, ACarryHoldsWithInterruptAndKeepsHoverOnThroughout) {
  shell::ControllerConfig config;
  config.first_carry = "action::kiss";
  for (const bool over : {true, false}) {
    SCOPED_TRACE(over ? "released over the window" : "released elsewhere");
    Desk desk(config);
    desk.cursor_over = over;
    desk.pointer.press({100, 100}, {50, 60});
    desk.pointer.move({101, 100}, 1, 1, desk.target());
    desk.pointer.move({104, 100}, 1, 2, desk.target());
    desk.pointer.move({130, 90}, 1, 3, desk.target());
    // The first move, 1 pixel, is under the limit of 3. The second, 4 pixels, starts the hold and
    // already moves the window by the full distance from the press, 50 + 4, so the window does not
    // lag by the threshold.
    EXPECT_EQ(desk.take(), (Lines{"track", "hover on", "held on!", "move 54,60", "move 80,50"}));
    EXPECT_EQ(desk.pointer.drag_state(), DragState::dragging);

    // The cursor outruns the window: the leave does not end the hover.
    desk.pointer.left(4, desk.target());
    // Leaving ended the tracking, so this move asks for it again, but no second "hover on" follows
    // because the hover went on through the carry. The origin is still counted from the press: 50
    // + 300, 60 + 200.
    desk.pointer.move({400, 300}, 1, 5, desk.target());
    EXPECT_EQ(desk.take(), (Lines{"track", "move 350,260"}));
    EXPECT_TRUE(desk.controller.hovered());

    desk.pointer.release(6, desk.target());
    // The order matters: the window is brought back on screen before its position is remembered,
    // so the corrected place is the one that is saved.
    Lines expected = {"held off", "fire action::kiss", "drain", "keep", "remember"};
    if (over) {
      expected.insert(expected.end(), {"over", "track"});
    } else {
      // The leave that was held back during the carry takes effect here, once the cursor is found
      // to be elsewhere.
      expected.insert(expected.end(), {"elsewhere", "hover off"});
    }
    EXPECT_EQ(desk.take(), expected);
    EXPECT_EQ(desk.controller.hovered(), over);
    EXPECT_EQ(desk.pointer.drag_state(), DragState::idle);
  }
}

// The second move adds no line to the log, as tracking and hover are already on. Leaving clears
// both, so the move after it has to turn them on again.
TEST(Pointer, LeavingEndsTheHoverAndTheNextMoveTracksAgain) {
  Desk desk;
  desk.pointer.move({10, 10}, 1, 1, desk.target());
  desk.pointer.move({11, 10}, 1, 2, desk.target());
  desk.pointer.left(3, desk.target());
  EXPECT_FALSE(desk.pointer.hover_tracked());
  desk.pointer.move({12, 10}, 1, 4, desk.target());
  EXPECT_EQ(desk.take(), (Lines{"track", "hover on", "hover off", "track", "hover on"}));
}

// A release without a press must not drain, correct or save anything, and the hover stays as it
// was.
TEST(Pointer, ACaptureLostWithoutAPressDoesNothing) {
  Desk desk;
  desk.pointer.move({10, 10}, 1, 1, desk.target());
  desk.take();
  desk.pointer.release(2, desk.target());
  EXPECT_EQ(desk.take(), Lines{});
  EXPECT_TRUE(desk.controller.hovered());
}

}  // namespace
