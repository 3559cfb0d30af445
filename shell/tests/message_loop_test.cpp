// The message loop's turns over a scripted host and a test clock that the
// waits advance.
#include "shell/message_loop.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/crash.hpp"

namespace {

using shell::ShellCommand;

// One turn as the system and the app play it.
struct Turn {
  bool quit = false;                     // the quit message is among the messages
  std::vector<ShellCommand> dispatched;  // pushed by window procedures
  // The default lets a plain Turn{} tick once and then sleep a quarter of a second.
  std::optional<double> delay = 0.25;    // the tick's; nothing: no app state
  std::vector<ShellCommand> ticked;      // pushed by the tick
};

Turn sleeping(std::optional<double> delay) {
  Turn turn;
  turn.delay = delay;
  return turn;
}

Turn quitting() {
  Turn turn;
  turn.quit = true;
  return turn;
}

Turn dispatching(std::vector<ShellCommand> commands) {
  Turn turn;
  turn.dispatched = std::move(commands);
  return turn;
}

Turn ticking(double delay, std::vector<ShellCommand> commands) {
  Turn turn;
  turn.delay = delay;
  turn.ticked = std::move(commands);
  return turn;
}

class ScriptedHost : public shell::LoopHost {
 public:
  // The rescue state and the queue are held by reference. They must be the same objects the loop
  // gets, and must outlive the host.
  ScriptedHost(shell::RescueState& rescue, shell::CommandQueue& commands, std::deque<Turn> turns)
      : rescue_(rescue), commands_(commands), turns_(std::move(turns)) {}

  // In seconds; only wait() moves it, so the times in the tests are exact and no test really
  // sleeps.
  double clock = 100.0;
  std::vector<std::string> log;
  std::vector<std::uint64_t> deadlines;  // at each dispatch and each wait

  double now() override { return clock; }
  bool dispatch_messages() override {
    // Read on entry, so it is the deadline the loop had set before making this call.
    deadlines.push_back(rescue_.deadline_ms.load());
    record("messages");
    // Answers as the quit message does, so a script without a quitting turn still ends the loop
    // with "quit".
    if (turns_.empty()) return false;  // the script is over
    // Kept in a member because the tick of the same turn needs its delay and its commands.
    turn_ = std::move(turns_.front());
    turns_.pop_front();
    for (const ShellCommand& command : turn_.dispatched)
      commands_.push(command);
    return !turn_.quit;
  }
  void open_menu(bool from_tray) override { record(from_tray ? "tray menu" : "menu"); }
  std::optional<double> tick(double /*now*/) override {
    record("tick");
    for (const ShellCommand& command : turn_.ticked)
      commands_.push(command);
    return turn_.delay;
  }
  void wait(double delay) override {
    deadlines.push_back(rescue_.deadline_ms.load());
    // to_string prints six decimals, which is why 1/120 s appears as 0.008333 in the expected
    // logs.
    record("wait " + std::to_string(delay));
    clock += delay;
  }

 private:
  // Adds the name of the phase current at the moment of the call, so one log checks both the order
  // of the steps and the phase the loop announced before each.
  void record(const std::string& step) {
    log.push_back(step + " @" + shell::stall_at(rescue_.phase.load()));
  }
  shell::RescueState& rescue_;
  shell::CommandQueue& commands_;
  std::deque<Turn> turns_;
  Turn turn_;
};

struct LoopTest : testing::Test {
  shell::RescueState rescue;
  shell::CommandQueue commands;

  // Plays the script to its end and returns the loop's reason with the host, whose log and
  // deadlines the tests then read. The queue and the rescue state belong to the fixture and carry
  // over from one run to the next within a test.
  std::pair<std::string_view, ScriptedHost> run(std::deque<Turn> turns) {
    ScriptedHost host(rescue, commands, std::move(turns));
    const std::string_view reason = shell::run_message_loop(host, commands, rescue);
    return {reason, std::move(host)};
  }
};

TEST_F(LoopTest, TicksAndSleepsUntilTheQuitMessage) {
  // The third turn quits during its messages, so it has neither a tick nor a wait.
  auto [reason, host] = run({Turn{}, sleeping(1.0 / 120.0), quitting()});
  EXPECT_EQ(reason, "quit");
  const std::vector<std::string> expected = {
      "messages @messages", "tick @deferred", "wait 0.250000 @waiting",
      "messages @messages", "tick @deferred", "wait 0.008333 @waiting",
      "messages @messages",
  };
  EXPECT_EQ(host.log, expected);
  // Each turn promises 45 s; each sleep its own length on top.
  const std::vector<std::uint64_t> deadlines = {145'000, 145'250, 145'250, 145'258, 145'258};
  EXPECT_EQ(host.deadlines, deadlines);
}

TEST_F(LoopTest, CommandsRunOldestFirstAndTheLeavingOnesNameTheReason) {
  struct Case {
    ShellCommand leaving;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {ShellCommand::apply_update(), "update"},
      {ShellCommand::quit_running(true), "uninstall"},
      {ShellCommand::quit_running(false), "reinstall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The queue is the fixture's, so anything left behind the leaving command of the previous case
    // would run in this one.
    commands.take_all();
    auto [reason, host] =
        run({dispatching({ShellCommand::open_menu(true), ShellCommand::open_menu(false), c.leaving,
                          ShellCommand::open_menu(true)})});
    EXPECT_EQ(reason, c.reason);
    // The menu command behind the leaving one does not run, and the turn has no tick.
    const std::vector<std::string> expected = {"messages @messages", "tray menu @deferred",
                                               "menu @deferred"};
    EXPECT_EQ(host.log, expected);
  }
}

TEST_F(LoopTest, ATickThatQueuedACommandIsFollowedAtOnceByAnotherTurn) {
  // The tick asks for an hour's sleep, but the queued command cancels the wait. The second turn
  // dispatches messages, then finds the command and leaves before its tick.
  auto [reason, host] = run({ticking(3600.0, {ShellCommand::apply_update()}), Turn{}});
  EXPECT_EQ(reason, "update");
  const std::vector<std::string> expected = {"messages @messages", "tick @deferred",
                                             "messages @messages"};
  EXPECT_EQ(host.log, expected);
}

TEST_F(LoopTest, NoDelayGoesRoundWithoutWaitingAndNoStateWaitsASecond) {
  // The script has no quitting turn; the fourth call for messages finds it used up, and that ends
  // the loop.
  auto [reason, host] = run({sleeping(0.0), sleeping(-1.0), sleeping(std::nullopt)});
  EXPECT_EQ(reason, "quit");
  const std::vector<std::string> expected = {
      "messages @messages", "tick @deferred", "messages @messages",     "tick @deferred",
      "messages @messages", "tick @deferred", "wait 1.000000 @waiting", "messages @messages",
  };
  EXPECT_EQ(host.log, expected);
  // Only the one wait of a second moved the clock, from 100 s to 101 s; the two turns without a
  // delay took no time.
  EXPECT_EQ(host.deadlines.back(), 101'000U + 45'000U);
}

}  // namespace
