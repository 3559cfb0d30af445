// The tick's order of steps and the phase each runs in, driven by a test
// clock over a host that records what it was asked to do.
#include "shell/tick.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "shell/crash.hpp"

namespace {

using shell::DesktopNotice;
using shell::LaterTimers;
using shell::PlayerPace;

// Logs each step together with the phase current at that moment, so one comparison of `log` checks
// both order and phase. Plain questions such as has_player or playing leave no entry;
// battery_saver does, because the tests check whether it was asked at all.
class RecordingHost : public shell::TickHost {
 public:
  explicit RecordingHost(shell::RescueState& rescue) : rescue_(rescue) {}

  // What the parts answer.
  bool with_player = true;
  bool player_redraw = false;
  bool app_redraw = false;
  bool is_playing = true;
  bool saver = false;
  std::optional<double> due;
  // controller_tick copies this into `due`, so left empty it means that the controller has no
  // further due time once it has ticked.
  std::optional<double> due_after_tick;  // the controller's next due time after its tick
  PlayerPace pace{false, true, false, true};
  LaterTimers later;
  // Pushed into `requeue` while the first notice is handled.
  shell::NoticeQueue* requeue = nullptr;

  std::vector<std::string> log;

  void handle_notice(const DesktopNotice& notice) override {
    // The index is the alternative's position in the notice variant, so reordering the
    // alternatives changes the expected strings: SessionLocked logs 0, Suspend 3 and Resume 4.
    record("notice " + std::to_string(notice.index()));
    // Pushes once more for every notice handled, so a tick that drained the queue until it was
    // empty would never return.
    if (requeue != nullptr) requeue->push(shell::notice::DisplayChange{});
  }
  void updater_step(double /*now*/) override { record("updater"); }
  bool has_player() const override { return with_player; }
  bool player_frame(double /*now*/) override {
    record("player");
    // Reading the flag lowers it: a request to redraw is answered once and is gone for the next
    // tick.
    return std::exchange(player_redraw, false);
  }
  bool take_redraw() override { return std::exchange(app_redraw, false); }
  void draw() override { record("draw"); }
  void player_reports() override { record("reports"); }
  std::optional<double> controller_due() const override { return due; }
  bool playing() const override { return is_playing; }
  bool battery_saver() override {
    record("battery saver?");
    return saver;
  }
  void controller_tick(double /*now*/, bool quiet) override {
    record(quiet ? "controller quiet" : "controller");
    // The due time moves on within the tick, which lets a test tell whether the delay was taken
    // from the old or the new one.
    due = due_after_tick;
  }
  PlayerPace player_pace() const override { return pace; }
  void controller_events() override { record("events"); }
  void analytics_step(double /*now*/) override { record("analytics"); }
  LaterTimers later_timers() const override { return later; }

 private:
  void record(const std::string& step) {
    // The phase is read while the step runs; read after the tick it would be the final one for
    // every entry.
    log.push_back(step + " @" + shell::stall_at(rescue_.phase.load()));
  }
  shell::RescueState& rescue_;
};

// The host refers to the same rescue state that the tests hand to tick, without which the logged
// phases would not follow the tick. Each test gets a fresh fixture, but the cases looped over
// inside one test share it.
struct TickTest : testing::Test {
  shell::RescueState rescue;
  shell::NoticeQueue notices;
  RecordingHost host{rescue};
};

TEST_F(TickTest, RunsEveryStepInOrderInItsPhase) {
  notices.push(shell::notice::Suspend{});
  notices.push(shell::notice::SessionLocked{});
  host.player_redraw = true;
  // Equal to the tick's time, which already counts as due.
  host.due = 10.0;
  const double delay = shell::tick(10.0, host, notices, rescue);
  const std::vector<std::string> expected = {
      "notice 3 @notices", "notice 0 @notices", "updater @other",        "player @player",
      "draw @draw",        "reports @shows",    "battery saver? @shows", "controller @shows",
      "events @other",     "analytics @other",
  };
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(rescue.phase.load(), static_cast<std::uint8_t>(shell::LoopPhase::other));
  // The deadline lies 45 s after the tick's time: 10.0 s becomes 10'000 ms, and 45'000 ms are
  // added.
  EXPECT_EQ(rescue.deadline_ms.load(), 10'000U + 45'000U);
  // No due time is left after the controller's tick, so the player's pace alone sets the delay.
  EXPECT_DOUBLE_EQ(delay, 1.0 / 120.0);
  EXPECT_TRUE(notices.empty());
}

TEST_F(TickTest, WithoutAPlayerThereIsNoPlayerWorkAndTheDelayIsAnHour) {
  host.with_player = false;
  const double delay = shell::tick(10.0, host, notices, rescue);
  const std::vector<std::string> expected = {"updater @other", "reports @shows", "events @other",
                                             "analytics @other"};
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(delay, 3600.0);

  // Due at 70 s with the clock at 10 s leaves 60 s, which is shorter than the hour and so replaces
  // it.
  host.later.usage_heartbeat_due = 70.0;
  EXPECT_EQ(shell::tick(10.0, host, notices, rescue), 60.0);
}

TEST_F(TickTest, DrawsWhenEitherAskedAndClearsBoth) {
  struct Case {
    bool with_player;
    bool player_redraw;
    bool app_redraw;
    bool draws;
  };
  const std::vector<Case> cases = {
      {true, false, false, false}, {true, true, false, true},  {true, false, true, true},
      {true, true, true, true},    {false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.with_player << c.player_redraw << c.app_redraw);
    host.with_player = c.with_player;
    host.player_redraw = c.player_redraw;
    host.app_redraw = c.app_redraw;
    // The log grows across ticks, so it is emptied before each case.
    host.log.clear();
    shell::tick(10.0, host, notices, rescue);
    EXPECT_EQ(std::ranges::count(host.log, "draw @draw"), c.draws ? 1 : 0);
    // Both requests must be taken even when the first is enough to draw. A short-circuited "or"
    // would leave this flag raised in the case with both, and the next tick would draw again for
    // nothing.
    EXPECT_FALSE(host.app_redraw);
    EXPECT_EQ(host.player_redraw, c.player_redraw && !c.with_player);
  }
}

TEST_F(TickTest, TheControllerTicksWhenDueQuietWhilePausedOrOnBatterySaver) {
  struct Case {
    const char* what;
    std::optional<double> due;
    bool playing;
    bool saver;
    std::vector<std::string> steps;  // between the reports and the events
  };
  // The clock stands at 10.0 in every case, so 10.001 is still ahead and 10.0 is due. A pause
  // already makes the tick quiet, so the battery saver has nothing to add and is not asked.
  const std::vector<Case> cases = {
      {"no due time", std::nullopt, true, false, {}},
      {"not yet due", 10.001, true, false, {}},
      {"due exactly now", 10.0, true, false, {"battery saver? @shows", "controller @shows"}},
      {"overdue, battery saver on",
       2.0,
       true,
       true,
       {"battery saver? @shows", "controller quiet @shows"}},
      {"paused: quiet, battery saver not asked", 2.0, false, false, {"controller quiet @shows"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.due = c.due;
    host.due_after_tick = c.due;
    host.is_playing = c.playing;
    host.saver = c.saver;
    host.log.clear();
    shell::tick(10.0, host, notices, rescue);
    // No redraw is requested in these cases, so no "draw" entry stands between the player and the
    // reports.
    std::vector<std::string> expected = {"updater @other", "player @player", "reports @shows"};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    expected.insert(expected.end(), {"events @other", "analytics @other"});
    EXPECT_EQ(host.log, expected);
  }
}

TEST_F(TickTest, TheDelayFollowsTheControllersNextDueTimeAfterItsTick) {
  host.due = 10.0;
  // 4 ms ahead is sooner than the 1/120 s (about 8.3 ms) of the player's pace, so the controller's
  // time wins. The comparison allows a tolerance because 10.004 has no exact binary form.
  host.due_after_tick = 10.004;
  EXPECT_NEAR(shell::tick(10.0, host, notices, rescue), 0.004, 1e-9);
  host.due = 10.0;
  host.due_after_tick = std::nullopt;
  host.pace = PlayerPace{false, false, false, true};  // a still
  host.is_playing = false;
  EXPECT_EQ(shell::tick(10.0, host, notices, rescue), 0.5);
  // The controller still has no due time here, so the updater's 10.25 competes with the still's
  // 0.5 s and wins with 0.25 s.
  host.later.updater_due = 10.25;
  EXPECT_EQ(shell::tick(10.0, host, notices, rescue), 0.25);
}

TEST_F(TickTest, NoticesPushedWhileHandlingWaitForTheNextTick) {
  host.requeue = &notices;
  notices.push(shell::notice::Resume{});
  shell::tick(10.0, host, notices, rescue);
  EXPECT_EQ(std::ranges::count(host.log, "notice 4 @notices"), 1);
  // The notice pushed during handling is still queued, so the tick took its batch before it
  // handled the first one.
  EXPECT_EQ(notices.take_all(), std::vector<DesktopNotice>{shell::notice::DisplayChange{}});
}

}  // namespace
