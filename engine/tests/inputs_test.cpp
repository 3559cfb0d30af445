// Inputs: name resolution, conditions, repeats, triggers and refusals.
#include <algorithm>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support.hpp"

namespace {

using engine::ClipEnded;
using engine::FireTrigger;
using engine::SetInput;
using engine::Start;
using test::cond;
using test::delivery;
using test::Driver;
using test::edge;
using test::Lines;
using test::loop;
using test::when;

// Six edges leave a, each waiting for a differently spelled input, so the edge chosen tells under
// which name a command was stored. "mood" finds the declared behavior::mood, "wave" stays bare
// because it is declared so, and the undeclared "jump" becomes action::jump. A name that already
// has a prefix is kept.
TEST(Names, CommandNamesResolveAsDeclaredOrIntoTheirFamily) {
  // The edge plain-hover waits for the bare, undeclared pointerHover; it must lose to hover, since
  // the command's name goes to behavior::pointerHover.
  const std::string text = delivery(
      {"a", "b"},
      {loop("idle", "a"), edge("hover", "a", "b", cond("behavior::pointerHover")),
       edge("wave", "a", "b", cond("wave")), edge("mood", "a", "b", cond("behavior::mood")),
       edge("jump", "a", "b", cond("action::jump")), edge("odd", "a", "b", cond("ns::odd")),
       edge("plain-hover", "a", "b", cond("pointerHover"))},
      R"([{"name":"wave","type":"boolean","default":false},{"name":"behavior::mood","type":"boolean","default":false}])");
  // The name given to the command, then the id of the edge it must select.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"pointerHover", "hover"}, {"wave", "wave"},   {"mood", "mood"},
      {"jump", "jump"},          {"ns::odd", "odd"}, {"behavior::pointerHover", "hover"}};
  // A new Driver for each case, as inputs set by an earlier one would still hold and could select
  // their own edges.
  for (const auto& [given, chosen] : cases) {
    Driver d(text);
    d(Start{}, 0);
    // Nothing is put out while the idle loop still plays; the choice shows only in next_clip.
    EXPECT_EQ(d(SetInput{given, true}, 10), Lines{}) << given;
    EXPECT_EQ(d.engine().next_clip(), chosen) << given;
  }
}

// Booleans count as 1 and 0 on both sides: 1.0 matches "value":true, and true is greater than 0.5.
TEST(Conditions, OperatorsCompareAsNumbers) {
  struct Case {
    // The members that follow "input" in the condition, as JSON text without a leading comma.
    std::string op_and_value;
    engine::InputValue set;
    bool holds;
  };
  const std::vector<Case> cases{
      {R"("op":"==","value":2)", 2.0, true},
      {R"("op":"==","value":2)", 2.5, false},
      {R"("op":"!=","value":2)", 2.5, true},
      {R"("op":">","value":2)", 2.0, false},
      {R"("op":">=","value":2)", 2.0, true},
      {R"("op":"<","value":2)", 1.0, true},
      {R"("op":"<=","value":2)", 3.0, false},
      {R"("value":true)", 1.0, true},
      {R"("op":"==","value":false)", false, true},
      {"", true, true},
      {"", 7.0, false},
      {R"("op":">","value":0.5)", true, true},
  };
  for (const Case& c : cases) {
    Driver d(delivery({"a", "b"},
                      {loop("idle", "a"),
                       edge("go", "a", "b",
                            when(R"({"input":"action::n")" +
                                 (c.op_and_value.empty() ? "" : "," + c.op_and_value) + "}"))}));
    // Set before the start, so that the very first decision already sees the value and Start's own
    // outputs show the result.
    d(SetInput{"n", c.set}, 0);
    const Lines out = d(Start{}, 0);
    EXPECT_EQ(std::ranges::count(out, "PlayClip go 1 moves"), c.holds ? 1 : 0) << c.op_and_value;
  }
}

// Both edges ask about the same input, which nothing sets or declares. It reads as 0, so it equals
// false and not true, and only one edge can be taken.
TEST(Conditions, UnsetInputsCompareAsZero) {
  Driver d(delivery({"a", "b", "c"},
                    {loop("idle", "a"), edge("is-true", "a", "b", cond("never-set")),
                     edge("is-false", "a", "c", when(R"({"input":"never-set","value":false})"))}));
  // Start reports the pose and other things first; the clip it plays comes last.
  EXPECT_EQ(d(Start{}, 0).back(), "PlayClip is-false 1 moves");
}

// The edge is called "rest" but waits for behavior::rest to be 0, so next_clip gives "rest"
// exactly when some other behaviour is active, and nothing when the input is 1.
TEST(Conditions, RestIsOneWhileNoOtherBehaviourIsActive) {
  const std::string text = delivery(
      {"a", "b"},
      {loop("idle", "a"), edge("rest", "a", "b", when(R"({"input":"behavior::rest","value":0})"))});
  Driver d(text);
  d(Start{}, 0);
  EXPECT_EQ(d.engine().next_clip(), std::nullopt);
  d(SetInput{"pointerHover", true}, 10);
  EXPECT_EQ(d.engine().next_clip(), "rest");
  d(SetInput{"pointerHover", false}, 20);
  EXPECT_EQ(d.engine().next_clip(), std::nullopt);
  // A half is enough to count as active; the value need not be true or 1.
  d(SetInput{"behavior::working", 0.5}, 30);
  EXPECT_EQ(d.engine().next_clip(), "rest");
  d(SetInput{"behavior::working", 0.0}, 40);
  // With working back at 0, the fired trigger alone has to keep the edge chosen.
  d(FireTrigger{"attention"}, 50);
  EXPECT_EQ(d.engine().next_clip(), "rest");
}

TEST(SetInput, RefusalsComeBeforeAnythingElse) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Driver d(delivery({"a"}, {loop("idle", "a")}));
  d(Start{}, 0);
  // The value is checked before the name: an infinite node::nodeTime is bad_value though it is
  // read-only too, and "anything" is reported as given, without a family. The read-only check uses
  // the resolved name, so "rest" is reported as behavior::rest. It covers node:: names in general,
  // even node::mood.
  const std::vector<std::pair<SetInput, std::string>> cases{
      {SetInput{"node::nodeTime", inf}, "Error bad_value node::nodeTime"},
      {SetInput{"anything", -inf, true}, "Error bad_value anything"},
      {SetInput{"x", std::numeric_limits<double>::quiet_NaN()}, "Error bad_value x"},
      {SetInput{"rest", true}, "Error read_only behavior::rest"},
      {SetInput{"behavior::rest", 0.0}, "Error read_only behavior::rest"},
      {SetInput{"node::loopCount", 1.0}, "Error read_only node::loopCount"},
      {SetInput{"node::mood", true, true}, "Error read_only node::mood"},
  };
  for (const auto& [command, line] : cases)
    EXPECT_EQ(d(command, 10), Lines{line});
  // "loopCount" alone is an action name, so it is stored without a word.
  EXPECT_EQ(d(SetInput{"loopCount", 1.0}, 10), Lines{});
}

// The third member of SetInput is the interrupt mark. Without it the edge waits for the idle loop
// to end; with it the loop is cut short.
TEST(SetInput, RepeatsOnlyMatterWhenTheyChangeTheInterruptMark) {
  Driver d(delivery({"a", "b"},
                    {loop("idle", "a"), edge("lift", "a", "b", cond("behavior::heldContact"))}));
  d(Start{}, 0);
  EXPECT_EQ(d(SetInput{"heldContact", true}, 10), Lines{});
  EXPECT_EQ(d.engine().next_clip(), "lift");
  EXPECT_EQ(d(SetInput{"heldContact", true}, 20), Lines{});
  // Same value with the flag: decided again, now urgent.
  EXPECT_EQ(d(SetInput{"heldContact", true, true}, 30),
            (Lines{"StopSounds all", "PlayClip lift 1 moves"}));
  // Value and mark are both as stored, so this repeat does nothing.
  EXPECT_EQ(d(SetInput{"heldContact", true, true}, 40), Lines{});
  // A number 1 is another kind than true: stored, and decided again.
  EXPECT_EQ(d(SetInput{"heldContact", 1.0, true}, 50), Lines{});
}

// The first part uses a trigger up, the second takes it back before it is used.
TEST(Triggers, FiredOnceKeptOnceAndRemovedByZero) {
  const std::string text = delivery({"a"}, {loop("idle", "a"), loop("waving", "a", cond("wave"))},
                                    R"([{"name":"wave","type":"trigger","default":false}])");
  {
    Driver d(text);
    d(Start{}, 0);
    EXPECT_EQ(d(FireTrigger{"wave"}, 10), Lines{});
    // Firing again while it waits adds nothing: waving plays once, and idle follows at 2000.
    EXPECT_EQ(d(FireTrigger{"wave"}, 20), Lines{});
    EXPECT_EQ(d(ClipEnded{"idle"}, 1000), Lines{"PlayClip waving 1 stays"});
    // The trigger is reported as used when the clip it selected ends, not when that clip starts,
    // and it is gone before the next choice, or waving would repeat.
    EXPECT_EQ(d(ClipEnded{"waving"}, 2000),
              (Lines{"TriggerDone wave used", "PlayClip idle 1 stays"}));
    // Setting the trigger input non-zero fires it, with the flag given.
    EXPECT_EQ(d(SetInput{"wave", 2.0, true}, 2100), Lines{"PlayClip waving 1 stays"});
  }
  {
    Driver d(text);
    d(Start{}, 0);
    d(FireTrigger{"wave"}, 10);
    EXPECT_EQ(d(SetInput{"wave", false}, 20), Lines{});  // leaves without a notice
    // Idle ends and follows itself, which shows that the trigger is no longer there to select
    // waving.
    EXPECT_EQ(d(ClipEnded{"idle"}, 1000), Lines{"PlayClip idle 1 stays"});
    EXPECT_EQ(d(SetInput{"wave", 0.0}, 1100), Lines{});
  }
}

// No condition in this graph names action::confetti, so nothing could ever use it.
TEST(Triggers, UnwantedTriggersLeaveUnusedAtOnce) {
  Driver d(delivery({"a"}, {loop("idle", "a")}));
  d(Start{}, 0);
  EXPECT_EQ(d(FireTrigger{"confetti"}, 10), Lines{"TriggerDone action::confetti unused"});
  // Before the start nothing is decided, so nothing leaves.
  Driver early(delivery({"a"}, {loop("idle", "a")}));
  EXPECT_EQ(early(FireTrigger{"confetti"}, 0), Lines{});
  // The trigger has waited since before the start and leaves at the first decision, after the pose
  // is set and before the clip plays.
  EXPECT_EQ(early(Start{}, 0),
            (Lines{"PoseSet a", "TriggerDone action::confetti unused", "PlayClip idle 1 stays"}));
}

}  // namespace
