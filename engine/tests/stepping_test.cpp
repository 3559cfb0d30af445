// Scenarios: the engine driven through commands, whole output lists compared.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support.hpp"

namespace {

using engine::ClipEnded;
using engine::ClipFailed;
using engine::ClipStarted;
using engine::FireTrigger;
using engine::Pose;
using engine::Preview;
using engine::Reset;
using engine::SetInput;
using engine::Start;
using engine::Tick;
using test::delivery;
using test::Driver;
using test::edge;
using test::Lines;
using test::loop;
using test::when;

// Pins down the engine's behaviour by sending commands at chosen times and comparing the resulting
// lines of text, mostly as whole lists, so that order counts as well as content. Each scenario
// builds a small graph, wraps it in a Driver and keeps that one engine through the scenario, so
// every expectation depends on the calls before it. Time moves only through the times passed in,
// in milliseconds, while graph durations are in seconds. Between commands the tests also read the
// next timer and the next clip, which show choices that are waiting and have produced no output
// yet.
constexpr std::string_view trigger_wave = R"([{"name":"wave","type":"trigger","default":false}])";
constexpr std::string_view held = R"({"input":"behavior::heldContact"})";
constexpr std::string_view not_held = R"({"input":"behavior::heldContact","value":false})";

// An edge without a clip: taking it reports clip_failed and arrives at the target within the same
// call.
std::string clipless(std::string_view id, std::string_view source, std::string_view target,
                     std::string_view extra = "") {
  return edge(id, source, target, extra, false);
}

TEST(Typical, LoopThenTransitionAtItsEndThenTargetLoop) {
  Driver d(delivery({"a", "b"},
                    {loop("a-idle", "a", R"(,"sound":{"url":"purr.mp3","loop":true})"),
                     edge("go", "a", "b", when(R"({"input":"wave"})")), loop("b-idle", "b")},
                    trigger_wave));
  // Entering a node gives the pose first, then preloads for the edges leaving it, then the clip
  // and its sound.
  EXPECT_EQ(d(Start{}, 0),
            (Lines{"PoseSet a", "Preload go", "PlayClip a-idle 1 stays", "PlaySound a-idle"}));
  EXPECT_EQ(d(ClipStarted{"a-idle", 0}, 10), Lines{});
  // Not urgent and a clip on screen: the choice waits for the clip's end.
  EXPECT_EQ(d(FireTrigger{"wave"}, 500), Lines{});
  // The waiting choice gives no output yet and can be seen only here.
  EXPECT_EQ(d.engine().next_clip(), "go");
  EXPECT_EQ(d(ClipEnded{"a-idle"}, 1010),
            (Lines{"StopSounds all", "PlayClip go 1 moves", "Preload b-idle"}));
  // Empty while a transition plays: what follows is decided on arrival.
  EXPECT_EQ(d.engine().next_clip(), std::nullopt);
  EXPECT_EQ(d(ClipEnded{"go"}, 2000), (Lines{"PoseSet b", "PlayClip b-idle 1 stays"}));
  // The trigger went with the edge to b and is done when a clip ends there.
  EXPECT_EQ(d(ClipEnded{"b-idle"}, 3000),
            (Lines{"TriggerDone wave used", "PlayClip b-idle 1 stays"}));
}

// The trigger is not fired, so the loop's condition fails, yet it plays because the node has no
// other loop to fall back on.
TEST(Typical, OnlyConditionalLoopIsStillTheDefault) {
  Driver d(delivery({"a"}, {loop("a-wave", "a", when(R"({"input":"wave"})"))}, trigger_wave));
  EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "PlayClip a-wave 1 stays"}));
}

TEST(Typical, NodeWithoutLoopsHoldsAndDecidesAgain) {
  Driver d(delivery(
      {"a", "b"},
      {edge("go", "a", "b", when(R"({"input":"node::nodeTime","op":">","value":2500})"))}));
  EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "Preload go", "ShowStill a"}));
  // A still without a clip to measure holds for 1000 ms, after which the node decides again.
  EXPECT_EQ(d.engine().next_timer(), 1000u);
  EXPECT_EQ(d(Tick{}, 1000), Lines{"ShowStill a"});
  EXPECT_EQ(d(Tick{}, 2000), Lines{"ShowStill a"});
  // The hold would end at 3000, but the nodeTime condition could change at 2500, and the earlier
  // time wins.
  EXPECT_EQ(d.engine().next_timer(), 2500u);
  EXPECT_EQ(d(Tick{}, 2500), Lines{});  // 2500 > 2500 fails; 2501 is next
  EXPECT_EQ(d.engine().next_timer(), 2501u);
  // Taken in the middle of the hold: a still, unlike a clip, does not make the choice wait.
  EXPECT_EQ(d(Tick{}, 2501), (Lines{"StopSounds all", "PlayClip go 1 moves"}));
}

TEST(Timers, ExactTimeFiresForTickButNotBeforeAClipEvent) {
  const std::string graph = delivery({"a"}, {loop("a-idle", "a")});
  {
    Driver d(graph);
    d(Start{}, 0);
    d(ClipStarted{"a-idle", 0}, 0);
    EXPECT_EQ(d.engine().next_timer(), 2000u);  // length 1000 + 1000 of grace
    // An end that arrives exactly when the timer is due still counts as a normal end, so there is
    // no missing_end error.
    EXPECT_EQ(d(ClipEnded{"a-idle"}, 2000), Lines{"PlayClip a-idle 1 stays"});
  }
  {
    Driver d(graph);
    d(Start{}, 0);
    d(ClipStarted{"a-idle", 0}, 0);
    // A Tick at the same time brings no end with it, so the timer fires and the loop is asked for
    // again.
    EXPECT_EQ(d(Tick{}, 2000), (Lines{"Error missing_end a-idle", "PlayClip a-idle 1 stays"}));
    // Clip events name edges, so a late end ends the same edge asked for anew.
    EXPECT_EQ(d(ClipEnded{"a-idle"}, 2001), Lines{"PlayClip a-idle 1 stays"});
  }
}

TEST(Timers, StaleTokenChangesNothingEvenWhenTimersAreDue) {
  Driver d(delivery({"a"}, {loop("a-idle", "a")}));
  d(Start{}, 0);
  // The clip event carries token 7 while the current one is 8. It is dropped whole: even the timer
  // due at 10000 stays pending.
  EXPECT_EQ(d(ClipStarted{"a-idle", 7}, 10500, 8), Lines{});
  EXPECT_EQ(d.engine().next_timer(), 10000u);
  // With the right token the overdue timer runs first, so the clip has already timed out when its
  // start is looked at. The hold counts from 10000, when the timer was due, and not from 10500,
  // which is why it ends at 11000 below.
  EXPECT_EQ(d(ClipStarted{"a-idle", 8}, 10500, 8),
            (Lines{"Error clip_timeout a-idle", "ShowStill a"}));
  // A failed clip is never asked for again: the hold ends into the still.
  EXPECT_EQ(d(Tick{}, 11000), (Lines{"Error clip_failed a-idle", "ShowStill a"}));
}

// The input x is declared nowhere and reads as false, so the condition holds from the start and
// the edge is taken at once.
TEST(Timers, ClipThatNeverStartsTimesOutAndTransitionArrives) {
  Driver d(delivery({"a", "b"}, {edge("go", "a", "b", when(R"({"input":"x","value":false})")),
                                 loop("b-idle", "b")}));
  EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "Preload go", "StopSounds all",
                                  "PlayClip go 1 moves", "Preload b-idle"}));
  // The limit for a clip to start is 10000 ms from when it was asked for, so one millisecond
  // earlier nothing happens.
  EXPECT_EQ(d(Tick{}, 9999), Lines{});
  EXPECT_EQ(d(Tick{}, 10000),
            (Lines{"Error clip_timeout go", "PoseSet b", "PlayClip b-idle 1 stays"}));
}

TEST(Timers, NothingIsScheduledAtTheLargestTime) {
  constexpr auto end = std::numeric_limits<std::uint64_t>::max();
  Driver d(delivery({"a"}, {}));
  // A hold of 1000 ms from here would end 500 past the largest value. It gets no timer at all,
  // since a wrapped sum would be a time long past and fire at once.
  EXPECT_EQ(d(Start{}, end - 500), (Lines{"PoseSet a", "ShowStill a"}));
  EXPECT_EQ(d.engine().next_timer(), std::nullopt);
  EXPECT_EQ(d(Tick{}, end), Lines{});
}

// Both edges always hold and neither has a clip, so without a limit a single call would go round
// for ever.
TEST(Guard, ClipklessCycleStopsAfter32ArrivalsAndANewWindowStartsWithOne) {
  Driver d(
      delivery({"a", "b"}, {clipless("ab", "a", "b", when(R"({"input":"x","value":false})")),
                            clipless("ba", "b", "a", when(R"({"input":"x","value":false})"))}));
  const auto count = [](const Lines& lines, std::string_view prefix) {
    return std::ranges::count_if(lines,
                                 [&](const std::string& l) { return l.starts_with(prefix); });
  };
  const Lines first = d(Start{}, 0);
  // One PoseSet comes from Start and 32 from arrivals. An even number of steps from a ends at a
  // again, which is the node the error names.
  EXPECT_EQ(count(first, "PoseSet"), 33);
  EXPECT_EQ(count(first, "Error clip_failed"), 32);
  // An assertion that ends the test, because size() - 2 would wrap around on a shorter list.
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[first.size() - 2], "Error clipless_cycle a");
  EXPECT_EQ(first.back(), "ShowStill a");
  // Hold end and window end at 1000: the hold goes first, the window is over.
  EXPECT_EQ(d.engine().next_timer(), 1000u);
  const Lines second = d(Tick{}, 1000);
  // No Start adds a PoseSet this time, so all 33 are arrivals. An odd number of steps from a stops
  // the cycle at b.
  EXPECT_EQ(count(second, "PoseSet"), 33);
  EXPECT_EQ(second[second.size() - 2], "Error clipless_cycle b");
  // While the guard is on, a preview is refused as a cycle.
  EXPECT_EQ(d(Preview{"ba"}, 1500), Lines{"Error clipless_cycle b"});
}

TEST(Guard, CycleAtTheLargestTimeEnds) {
  Driver d(
      delivery({"a", "b"}, {clipless("ab", "a", "b", when(R"({"input":"x","value":false})")),
                            clipless("ba", "b", "a", when(R"({"input":"x","value":false})"))}));
  // No later time exists for a window to end at, so the limit must still stop the cycle inside
  // this one call. It stops at a, as it does when starting at time 0.
  const Lines lines = d(Start{}, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lines[lines.size() - 2], "Error clipless_cycle a");
}

TEST(Choosing, PriorityThenDocumentOrderAndAnyStateToHereStopsTheSelection) {
  // Holds at all times, because x is not declared and so reads as false.
  const std::string always = when(R"({"input":"x","value":false})");
  {
    Driver d(delivery({"a", "b", "c"},
                      {edge("to-b", "a", "b", always), edge("to-c", "a", "c", always)}));
    // Index 4 follows PoseSet, two Preloads and StopSounds. With equal priorities the edge listed
    // first wins.
    EXPECT_EQ(d(Start{}, 0)[4], "PlayClip to-b 1 moves");
  }
  {
    Driver d(delivery({"a", "b", "c"}, {edge("to-b", "a", "b", always),
                                        edge("to-c", "a", "c", always + R"(,"priority":2)")}));
    // Priority 2 beats the default, although to-c is listed second.
    EXPECT_EQ(d(Start{}, 0)[4], "PlayClip to-c 1 moves");
  }
  {
    // An eligible any-state edge back into this node outranks to-b: nothing moves.
    Driver d(delivery(
        {"a", "b"},
        {edge("to-b", "a", "b", always),
         R"({"id":"home","source":"*","target":"a","isLoop":false,"duration":1,"priority":5)" +
             always + "}",
         loop("a-idle", "a")}));
    EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "Preload to-b", "PlayClip a-idle 1 stays"}));
  }
}

// An edge from any node, written with source "*". It has no clip unless `extra` brings a videos
// member, and `extra` must not repeat the duration, which is always written here.
std::string any_state(std::string_view id, std::string_view target, std::string_view conditions,
                      std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","source":"*","target":")" + std::string(target) +
         R"(","isLoop":false,"duration":1)" + when(conditions) + std::string(extra) + "}";
}

TEST(Urgency, InterruptingInputCutsIntoATransition) {
  Driver d(
      delivery({"a", "b", "fly"},
               {loop("a-idle", "a"), edge("walk", "a", "b", when(R"({"input":"action::walk"})")),
                any_state("grab", "fly", held, R"(,"priority":5,"videos":{"av1":"g"})"),
                loop("fly-idle", "fly")}));
  d(Start{}, 0);
  // The command leaves out the action:: prefix and still satisfies the condition on action::walk.
  // Without the interrupt flag, walk waits for the end of a-idle.
  d(SetInput{"walk", true}, 10);
  EXPECT_EQ(d(ClipEnded{"a-idle"}, 1000), (Lines{"StopSounds all", "PlayClip walk 1 moves"}));
  // Without the interrupt flag the transition plays on.
  EXPECT_EQ(d(SetInput{"heldContact", true}, 1100), Lines{});
  // Released so that the next press is a change again and differs from the one at 1100 only in its
  // interrupt flag.
  EXPECT_EQ(d(SetInput{"heldContact", false}, 1150), Lines{});
  // With it, the any-state edge is urgent: straight to its target, no clip.
  EXPECT_EQ(d(SetInput{"heldContact", true, true}, 1200),
            (Lines{"ClipInterrupted walk", "PoseSet fly", "PlayClip fly-idle 1 stays"}));
}

TEST(Urgency, ReleaseMakesTheWaitingEdgeUrgentOnlyWhenItNamesTheReleasedInput) {
  const std::vector<std::string> edges{
      loop("fly-idle", "fly"), edge("land", "fly", "a", when(not_held)),
      edge("drift", "fly", "a", when(R"({"input":"behavior::rest"})") + R"(,"priority":-1)"),
      loop("a-idle", "a")};
  const std::string text = delivery({"fly", "a"}, edges);
  {
    Driver d(text);
    // Set before Start because land holds whenever heldContact is false and would otherwise be
    // eligible from the first choice on.
    d(SetInput{"heldContact", true, true}, 0);
    d(Start{}, 0);
    // The flag on the release makes land urgent, since its condition names heldContact. It starts
    // at this node and has a clip, so the clip plays, unlike an urgent any-state edge, which goes
    // straight to its target.
    EXPECT_EQ(d(SetInput{"heldContact", false, true}, 100),
              (Lines{"StopSounds all", "PlayClip land 1 moves", "Preload a-idle"}));
  }
  {
    // A plain release leaves it waiting for the clip's end.
    Driver d(text);
    d(SetInput{"heldContact", true}, 0);
    d(Start{}, 0);
    EXPECT_EQ(d(SetInput{"heldContact", false}, 100), Lines{});
    // The edge is chosen all the same, only not taken until fly-idle ends.
    EXPECT_EQ(d.engine().next_clip(), "land");
  }
}

constexpr std::string_view never = R"({"input":"x","value":true})";  // x is 0

TEST(Routes, NonUrgentAnyStateEdgeTakesTheRouteWithFewestHops) {
  // a -> c -> e -> d is listed first and is three hops; a -> b -> d is two.
  const std::vector<std::string> edges{
      edge("a-c", "a", "c", when(never)),
      edge("a-b", "a", "b", when(never)),
      edge("c-e", "c", "e"),
      edge("e-d", "e", "d"),
      edge("b-d", "b", "d"),
      any_state("call", "d", R"({"input":"action::call"})", R"(,"priority":10)")};
  Driver d(delivery({"a", "b", "c", "d", "e"}, edges));
  // a-b is preloaded first although a-c is listed first, because the shortest route to d begins
  // with it.
  EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "Preload a-b", "Preload a-c", "ShowStill a"}));
  // Conditional, with a hold on screen: taken at once, through the route.
  EXPECT_EQ(d(FireTrigger{"call"}, 100), (Lines{"StopSounds all", "PlayClip a-b 1 moves"}));
  // The condition on a-b fails, yet it plays as a step of the route: the call's own condition is
  // the one that counts.
  EXPECT_EQ(d.engine().next_clip(), std::nullopt);
  // b-d has no conditions, and a node does not leave by such an edge unasked, as a-c shows at
  // Start in the next test. The pending call is what carries the engine on to d.
  EXPECT_EQ(d(ClipEnded{"a-b"}, 200),
            (Lines{"PoseSet b", "Preload b-d", "StopSounds all", "PlayClip b-d 1 moves"}));
  // At d the trigger is bound to d, and done when its first still ends.
  EXPECT_EQ(d(ClipEnded{"b-d"}, 300), (Lines{"PoseSet d", "ShowStill d"}));
  // The still at d began at 300 and holds for 1000 ms.
  EXPECT_EQ(d(Tick{}, 1300), (Lines{"TriggerDone action::call used", "ShowStill d"}));
}

// Shows how the first step of a route is ranked when several edges could begin it.
TEST(Routes, FirstStepsThatHoldComeFirstAndDirectStepsWinOutright) {
  {
    const std::vector<std::string> edges{
        edge("a-b", "a", "b", when(never) + R"(,"priority":3)"),
        edge("a-c", "a", "c"),
        edge("c-e", "c", "e"),
        edge("e-d", "e", "d"),
        edge("b-d", "b", "d"),
        any_state("call", "d", R"({"input":"action::call"})", R"(,"priority":10)")};
    Driver d(delivery({"a", "b", "c", "d", "e"}, edges));
    EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "Preload a-c", "Preload a-b", "ShowStill a"}));
    // The route through a-c has three hops and the one through a-b has two, with priority 3 as
    // well. a-c still wins, because a-b's condition does not hold.
    EXPECT_EQ(d(SetInput{"call", true}, 10), (Lines{"StopSounds all", "PlayClip a-c 1 moves"}));
  }
  {
    // Direct first steps: priority, then the shorter clip, then the id.
    const std::vector<std::string> edges{
        edge("slow", "a", "b", R"(,"duration":3)" + when(never)),
        edge("fast", "a", "b", R"(,"duration":2)" + when(never)),
        edge("fast2", "a", "b", R"(,"duration":2)" + when(never)),
        edge("a-c", "a", "c", R"(,"priority":-1)"),
        edge("c-b", "c", "b"),
        any_state("call", "b", R"({"input":"action::call"})", R"(,"priority":10)")};
    Driver d(delivery({"a", "b", "c"}, edges));
    // The step a call would take leads the preloads. The rest follow by priority and then document
    // order, so a-c with -1 comes last.
    EXPECT_EQ(d(Start{}, 0), (Lines{"PoseSet a", "Preload fast", "Preload slow", "Preload fast2",
                                    "Preload a-c", "ShowStill a"}));
    // a-c is the only first step that holds, but it needs two hops, and an edge straight to b
    // beats it. Among those, 2 s beats 3 s, and "fast" sorts before "fast2".
    EXPECT_EQ(d(SetInput{"call", true}, 10), (Lines{"StopSounds all", "PlayClip fast 1 moves"}));
  }
}

// The speed is the edge's own speed times the input's value, kept within 0.2 to 4 if the edge
// names a speed input. So 6 alone stays 6, 6 times 1 becomes 4, 2 times 1.5 is 3, and 0.1 times -3
// is raised to 0.2.
TEST(Speed, EffectiveSpeedIsClampedOnlyWithASpeedInput) {
  struct Case {
    std::string extra;
    // When empty, no SetInput is sent and pace keeps its default of 1.
    std::optional<engine::InputValue> value;
    std::string speed;
  };
  const std::vector<Case> cases{
      {R"(,"speedInput":"pace")", 10.0, "4"},
      {R"(,"speedInput":"pace")", 0.0, "0.2"},
      {R"(,"speed":6)", std::nullopt, "6"},
      {R"(,"speed":6,"speedInput":"pace")", 1.0, "4"},
      {R"(,"speed":2,"speedInput":"pace")", 1.5, "3"},
      {R"(,"speed":2,"speedInput":"pace")", true, "2"},
      {R"(,"speed":0.1,"speedInput":"pace")", -3.0, "0.2"},
  };
  for (const Case& c : cases) {
    Driver d(delivery({"a"}, {loop("a-idle", "a", c.extra)},
                      R"([{"name":"pace","type":"number","default":1}])"));
    if (c.value) d(SetInput{"pace", *c.value}, 0);
    // The clip is the last output of Start here, and the extra text tells which case failed.
    EXPECT_EQ(d(Start{}, 0).back(), "PlayClip a-idle " + c.speed + " stays") << c.extra;
  }
  // A later declaration of another type wins: the factor is then 1.
  Driver d(delivery(
      {"a"}, {loop("a-idle", "a", R"(,"speed":2,"speedInput":"pace")")},
      R"([{"name":"pace","type":"number","default":3},{"name":"pace","type":"boolean","default":3}])"));
  EXPECT_EQ(d(Start{}, 0).back(), "PlayClip a-idle 2 stays");
}

TEST(Speed, HoldAfterAFailedClipLastsItsLengthAtTheSpeedThen) {
  Driver d(delivery({"a"}, {loop("a-idle", "a", R"(,"duration":5,"speedInput":"pace")")},
                    R"([{"name":"pace","type":"number","default":2}])"));
  d(Start{}, 0);
  EXPECT_EQ(d(ClipFailed{"a-idle"}, 100), (Lines{"Error clip_failed a-idle", "ShowStill a"}));
  // The hold starts at the failure: 100 + 5000 / 2 = 2600. The failed clip's own length is used,
  // not the plain 1000 ms.
  EXPECT_EQ(d.engine().next_timer(), 2600u);  // 5 s at speed 2
}

// Three loops without conditions. The one listed first is the default, and the other two are
// varieties played now and then in between.
std::string variety_graph() {
  return delivery({"a"}, {loop("idle", "a"), loop("blink", "a"), loop("yawn", "a")});
}

TEST(Variety, DefaultSeedPicksKnownLoopsAndNeverTheSameVarietyTwice) {
  Driver d(variety_graph());
  d(Start{}, 0);
  Lines played;
  for (std::uint64_t i = 0; i < 6; ++i) {
    // Each end must name the clip on screen, or the engine ignores it, so the name is cut out of
    // the last line. "PlayClip " has 9 characters; in "PlayClip blink 1 stays" the next space is
    // at 14, and 14 - 9 = 5 characters give "blink".
    const Lines out =
        d(ClipEnded{played.empty() ? "idle"
                                   : played.back().substr(9, played.back().find(' ', 9) - 9)},
          100 * (i + 1));
    played.push_back(out.back());
  }
  // Draws 0.053 (< 1/3: the first variety), 0.331 (< 1/3: the other one), 0.657.
  EXPECT_EQ(played,
            (Lines{"PlayClip blink 1 stays", "PlayClip idle 1 stays", "PlayClip yawn 1 stays",
                   "PlayClip idle 1 stays", "PlayClip idle 1 stays", "PlayClip idle 1 stays"}));
}

// Checks the rule over many choices: the same seed repeats the run, and a variety follows the
// default about once in three.
TEST(Variety, SameSeedSameLoopsAboutOneInThree) {
  const auto run = [](std::uint64_t seed) {
    Driver d(variety_graph());
    EXPECT_TRUE(d.engine().set_seed(seed));
    d(Start{}, 0);
    // Start plays the first listed loop, so the first clip to end is idle.
    std::vector<std::string> names{"idle"};
    for (int i = 1; i <= 3000; ++i) {
      const std::string line =
          d(ClipEnded{names.back()}, static_cast<std::uint64_t>(i) * 10).back();
      names.push_back(line.substr(9, line.find(' ', 9) - 9));
    }
    return names;
  };
  const auto names = run(12345);
  EXPECT_EQ(names, run(12345));
  EXPECT_NE(names, run(54321));
  int after_idle = 0;
  int varieties = 0;
  std::string last_variety;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i - 1] != "idle") {
      // After a variety the default comes back, so these steps are no choice and stay out of the
      // ratio.
      EXPECT_EQ(names[i], "idle");
      continue;
    }
    ++after_idle;
    if (names[i] == "idle") continue;
    ++varieties;
    // Compared with the last variety played, however many idle loops lie between. It starts empty,
    // so the first one passes.
    EXPECT_NE(names[i], last_variety);
    last_variety = names[i];
  }
  // About three quarters of the 3000 steps follow idle, some 2250 choices, which gives a standard
  // error near 0.01. The tolerance is about four times that, and the fixed seed makes the result
  // the same on each run.
  EXPECT_NEAR(static_cast<double>(varieties) / after_idle, 1.0 / 3, 0.04);
  Driver d(variety_graph());
  // Zero is refused as a seed, and the caller learns it from the return value.
  EXPECT_FALSE(d.engine().set_seed(0));
}

TEST(Failures, FailedInNodeClipFallsBackToTheLastClipThenToAHold) {
  Driver d(delivery({"a"}, {loop("idle", "a"), loop("blink", "a")}));
  d(Start{}, 0);
  // Its first draw is below 1/3, so the next end of idle picks blink, the only variety.
  d.engine().set_seed(0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(d(ClipEnded{"idle"}, 100), Lines{"PlayClip blink 1 stays"});  // draw 0.053
  EXPECT_EQ(d(ClipFailed{"blink"}, 200),
            (Lines{"Error clip_failed blink", "PlayClip idle 1 stays"}));
  // The clip to fall back on has now failed too, so only the still is left.
  EXPECT_EQ(d(ClipFailed{"idle"}, 300), (Lines{"Error clip_failed idle", "ShowStill a"}));
  // Events for clips not on screen change nothing but the failed set.
  EXPECT_EQ(d(ClipEnded{"idle"}, 400), Lines{});
  // The hold from 300 ends after 1000 ms and tries idle again. The clip is still marked as failed,
  // so the error repeats and a new hold begins.
  EXPECT_EQ(d(Tick{}, 1300), (Lines{"Error clip_failed idle", "ShowStill a"}));
  d.engine().mark_usable("idle");
  // A name that matches no edge is accepted and changes nothing.
  d.engine().mark_usable("no-such-edge");
  // Marking a clip usable starts nothing by itself; it counts at the next decision, when the hold
  // ends at 2300.
  EXPECT_EQ(d(Tick{}, 2300), Lines{"PlayClip idle 1 stays"});
}

TEST(Failures, TransitionWithoutClipOrUnusableArrivesDirectly) {
  const std::string text =
      delivery({"a", "b"}, {loop("idle", "a"), edge("go", "a", "b"), clipless("jump", "a", "b")});
  Driver d(text);
  d(Start{}, 0);
  // Marked from outside, without a ClipFailed event, but taking the edge then reports the same
  // error.
  d.engine().mark_unusable("go");
  EXPECT_EQ(d(Preview{"go"}, 10), (Lines{"Error clip_failed go", "PoseSet b", "ShowStill b"}));
  // Only go is preloaded, marked unusable or not; jump has no clip to load.
  EXPECT_EQ(d(Pose{"a"}, 20), (Lines{"PoseSet a", "Preload go", "PlayClip idle 1 stays"}));
  EXPECT_EQ(d(Preview{"jump"}, 30), (Lines{"Error clip_failed jump", "PoseSet b", "ShowStill b"}));
}

TEST(Commands, PoseAndPreviewRefusals) {
  Driver d(delivery({"a", "b"}, {loop("idle", "a"), edge("go", "a", "b"), edge("back", "b", "a"),
                                 any_state("grab", "b", held)}));
  EXPECT_EQ(d(Preview{"go"}, 0), Lines{"Error preview_refused go"});  // no node yet
  d(Start{}, 0);
  // One name for each refusal: a loop, an any-state edge, an edge that starts at another node, and
  // an unknown id.
  for (const char* name : {"idle", "grab", "back", "nothing"}) {
    EXPECT_EQ(d(Preview{name}, 10), Lines{"Error preview_refused " + std::string(name)});
  }
  EXPECT_EQ(d(Pose{"moon"}, 20), Lines{"Error unknown_pose moon"});
  // A preview does not wait for the loop on screen to end, and go has no condition that could have
  // started it.
  EXPECT_EQ(d(Preview{"go"}, 30), (Lines{"StopSounds all", "PlayClip go 1 moves"}));
  EXPECT_EQ(d(Preview{"go"}, 40), Lines{"Error preview_refused go"});  // during a transition
  // A pose is allowed where a preview is not: it breaks off the transition and enters the node as
  // if arriving.
  EXPECT_EQ(d(Pose{"a"}, 50),
            (Lines{"ClipInterrupted go", "PoseSet a", "Preload go", "PlayClip idle 1 stays"}));
}

TEST(Commands, ResetInterruptsATransitionAndStartsAgainFromDefaults) {
  Driver d(delivery(
      {"a", "b"},
      {loop("idle", "a"), edge("go", "a", "b", when(R"({"input":"n","op":">","value":0})"))},
      R"([{"name":"n","type":"number","default":0}])"));
  d(Start{}, 0);
  // The interrupt flag makes go urgent, so it cuts into idle at once. That leaves a transition on
  // screen for Reset to interrupt.
  d(SetInput{"n", 1.0, true}, 10);
  EXPECT_EQ(d.engine().next_clip(), std::nullopt);
  EXPECT_EQ(d(Reset{}, 20),
            (Lines{"ClipInterrupted go", "PoseSet a", "Preload go", "PlayClip idle 1 stays"}));
  // n is back at 0: the idle loop plays on.
  EXPECT_EQ(d(ClipEnded{"idle"}, 1100), Lines{"PlayClip idle 1 stays"});
}

TEST(Start, AnyStateEdgeThatHoldsChoosesTheFirstNodeAndKeepsItsTrigger) {
  Driver d(delivery(
      {"a", "b"},
      {loop("idle", "a"), loop("b-idle", "b"), any_state("intro", "b", R"({"input":"wave"})")},
      trigger_wave));
  // Nothing can be shown before Start, but the trigger is kept, and it makes intro hold when the
  // first node is chosen.
  EXPECT_EQ(d(FireTrigger{"wave"}, 0), Lines{});
  // The first node is b although the document names a as the initial one, and intro itself plays
  // no clip.
  EXPECT_EQ(d(Start{true}, 500), (Lines{"PoseSet b", "PlayClip b-idle 1 stays"}));
  EXPECT_EQ(d.engine().next_timer(), 10000u);  // taken at time 0
  EXPECT_EQ(d(ClipEnded{"b-idle"}, 900),
            (Lines{"TriggerDone wave used", "PlayClip b-idle 1 stays"}));
}

// The faults of the written rules, mended.
TEST(Mends, TriggerHeldByALoopLeavesWhenAChoiceLeavesTheLoop) {
  Driver d(delivery({"a", "b"},
                    {loop("idle", "a"), loop("waving", "a", when(R"({"input":"wave"})")),
                     edge("lift", "a", "b", when(held))},
                    trigger_wave));
  d(Start{}, 0);
  d(FireTrigger{"wave"}, 10);
  // The waiting trigger is now bound to the waving loop and would normally be done when that loop
  // ends.
  EXPECT_EQ(d(ClipEnded{"idle"}, 1000), Lines{"PlayClip waving 1 stays"});
  // The loop is cut off before its end, so the trigger must be given up here, before the
  // transition starts; otherwise it would stay pending and hold again later.
  EXPECT_EQ(d(SetInput{"heldContact", true, true}, 1100),
            (Lines{"TriggerDone wave used", "StopSounds all", "PlayClip lift 1 moves"}));
}

TEST(Mends, TriggerHeldByALoopLeavesWhenALoopEndChoosesATransition) {
  Driver d(delivery({"a", "b"},
                    {loop("idle", "a"), loop("waving", "a", when(R"({"input":"wave"})")),
                     edge("lift", "a", "b", when(R"({"input":"action::go"})"))},
                    trigger_wave));
  d(Start{}, 0);
  d(FireTrigger{"wave"}, 10);
  d(ClipEnded{"idle"}, 1000);
  // Set without the flag, so lift waits for waving to end. Both the end of the trigger and the
  // start of the transition then fall into one call.
  d(SetInput{"go", true}, 1100);
  EXPECT_EQ(d(ClipEnded{"waving"}, 2000),
            (Lines{"TriggerDone wave used", "StopSounds all", "PlayClip lift 1 moves"}));
}

TEST(Mends, UrgentLoopSwitchBindsItsTriggerSoTheLoopPlaysOnce) {
  Driver d(delivery({"a"}, {loop("idle", "a"), loop("waving", "a", when(R"({"input":"wave"})"))},
                    trigger_wave));
  d(Start{}, 0);
  EXPECT_EQ(d(FireTrigger{"wave", true}, 10), Lines{"PlayClip waving 1 stays"});
  // The trigger was bound when the loop switched, so this end uses it up. Were it still pending,
  // waving would be chosen a second time.
  EXPECT_EQ(d(ClipEnded{"waving"}, 1010),
            (Lines{"TriggerDone wave used", "PlayClip idle 1 stays"}));
  EXPECT_EQ(d(FireTrigger{"wave", true}, 1100), Lines{"PlayClip waving 1 stays"});
  // The same urgent trigger again while its loop plays: nothing restarts.
  EXPECT_EQ(d(FireTrigger{"wave", true}, 1200), Lines{});
}

TEST(Mends, UrgentLoopSwitchSkipsFailedLoops) {
  Driver d(delivery({"a"},
                    {loop("idle", "a"), loop("wave-1", "a", when(R"({"input":"wave"})")),
                     loop("wave-2", "a", when(R"({"input":"wave"})"))},
                    trigger_wave));
  d(Start{}, 0);
  d.engine().mark_unusable("wave-1");
  // wave-1 comes first in the document but is passed over without an error, because an unusable
  // loop is not a candidate.
  EXPECT_EQ(d(FireTrigger{"wave", true}, 10), Lines{"PlayClip wave-2 1 stays"});
}

TEST(Mends, PlainRepeatClearsTheInterruptMark) {
  const std::string text = delivery({"a", "b", "c"}, {loop("idle", "a"), loop("b-idle", "b"),
                                                      edge("lift", "b", "c", when(held))});
  // Sets the input at a, where no edge uses it, and then moves to b, where lift does. The outputs
  // at b show whether the interrupt mark is still on.
  const auto after = [&](bool plain_repeat) {
    Driver d(text);
    d(Start{}, 0);
    EXPECT_EQ(d(SetInput{"heldContact", true, true}, 10), Lines{});
    if (plain_repeat) {
      EXPECT_EQ(d(SetInput{"heldContact", true}, 20), Lines{});
    }
    return d(Pose{"b"}, 30);
  };
  // With the mark on, lift is urgent on arrival and cuts into b-idle in the same call.
  EXPECT_EQ(after(false), (Lines{"PoseSet b", "Preload lift", "PlayClip b-idle 1 stays",
                                 "StopSounds all", "PlayClip lift 1 moves"}));
  // The plain repeat did not change the value, yet it took the mark away, so lift waits for the
  // clip to end.
  EXPECT_EQ(after(true), (Lines{"PoseSet b", "Preload lift", "PlayClip b-idle 1 stays"}));
}

}  // namespace
