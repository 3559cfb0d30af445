// Bounds under hostile input: leaps in time, graphs and trigger lists large
// enough that a cost growing faster than the input shows, and trigger
// departures that must not depend on the order of the list.
#include <algorithm>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support.hpp"

namespace {

using engine::ClipEnded;
using engine::ClipStarted;
using engine::FireTrigger;
using engine::Pose;
using engine::SetInput;
using engine::Start;
using engine::Tick;
using test::cond;
using test::delivery;
using test::Driver;
using test::edge;
using test::Lines;
using test::loop;
using test::when;

// The last `n` outputs of a call, as text; whole lists would be millions long.
Lines tail(const std::vector<engine::Output>& outputs, std::size_t n) {
  Lines lines;
  for (std::size_t i = outputs.size() - std::min(n, outputs.size()); i < outputs.size(); ++i)
    lines.push_back(test::describe(outputs[i]));
  return lines;
}

const std::string always = when(R"({"input":"x","value":false})");

struct Leap {
  std::string what;
  std::string graph;
  std::uint64_t to;
  Lines last;  // the call's last outputs
  std::uint64_t next_timer;
};

class Leaps : public testing::TestWithParam<Leap> {};

// Holds of 1000 ms from time 0, so the n-th hold ends at n × 1000 with a loop
// count of n. Every leap ends where firing every timer would have.
TEST_P(Leaps, EndWhereEveryTimerWouldHaveAndStayBounded) {
  const Leap& l = GetParam();
  auto loaded = engine::load_delivery(l.graph);
  ASSERT_TRUE(loaded.has_value());
  engine::Engine& e = *loaded;
  e.handle(Start{}, 0, 0);
  const auto out = e.handle(Tick{}, l.to, 0);
  EXPECT_LT(out.size(), 9'000'000u);
  EXPECT_EQ(tail(out, l.last.size()), l.last);
  EXPECT_EQ(e.next_timer(), l.next_timer);
}

constexpr std::uint64_t end_of_time = 18'446'744'073'709'000'000u;

INSTANTIATE_TEST_SUITE_P(
    Table, Leaps,
    testing::Values(
        Leap{"a hold to the end of time", delivery({"a"}, {}), end_of_time,
             Lines{"ShowStill a", "ShowStill a"}, end_of_time + 1000},
        Leap{"a loop count reached after 2.5 million holds",
             delivery({"a", "b"}, {edge("go", "a", "b",
                                        when(R"({"input":"node::loopCount","op":">=",)"
                                             R"("value":2500000})"))}),
             2'500'005'000u, Lines{"ShowStill a", "StopSounds all", "PlayClip go 1 moves"},
             2'500'010'000u},
        Leap{"a loop count equal to one value only",
             delivery({"a", "b"}, {edge("go", "a", "b",
                                        when(R"({"input":"node::loopCount","op":"==",)"
                                             R"("value":3000001},{"input":"x","value":false})"))}),
             3'000'002'000u, Lines{"ShowStill a", "StopSounds all", "PlayClip go 1 moves"},
             3'000'011'000u},
        Leap{"a node time reached after four billion holds",
             delivery({"a", "b"}, {edge("go", "a", "b",
                                        when(R"({"input":"node::nodeTime","op":">",)"
                                             R"("value":4000000000000})"))}),
             4'000'000'005'000u, Lines{"ShowStill a", "StopSounds all", "PlayClip go 1 moves"},
             4'000'000'010'001u},
        // Each window of 1000 ms takes 33 clipless arrivals, ending in a in
        // even windows and in b in odd ones.
        Leap{"a clipless cycle",
             delivery({"a", "b"},
                      {edge("ab", "a", "b", always, false), edge("ba", "b", "a", always, false)}),
             1'000'000'000'000u, Lines{"Error clipless_cycle a", "ShowStill a"},
             1'000'000'001'000u}),
    [](const testing::TestParamInfo<Leap>& p) {
      std::string name;
      for (const char c : p.param.what)
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      return name;
    });

// Up to ten thousand timers every firing is reported; a longer leap fires
// that many, then skips the repeats: its outputs stay few, and it ends where
// firing every timer would have.
TEST(Leaps, TenThousandTimersFireExactlyThenRepeatsAreSkipped) {
  struct Case {
    std::uint64_t to;
    std::size_t least, most;  // holds reported
  };
  const Case cases[] = {{10'000'000, 10'000, 10'000}, {900'000'000, 10'000, 10'100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Driver d(delivery({"a"}, {}));
    d(Start{}, 0);
    const Lines out = d(Tick{}, c.to);
    EXPECT_GE(out.size(), c.least);
    EXPECT_LE(out.size(), c.most);
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(out, "ShowStill a")), out.size());
    EXPECT_EQ(d.engine().next_timer(), c.to + 1000);
  }
}

// The same time reached by one leap and by steps that each stay below the
// bounds, so that every timer fires: the same state and the same last outputs.
TEST(Leaps, OneLeapEndsAsShortStepsDo) {
  struct Case {
    std::string graph;
    std::uint64_t to;
    std::uint64_t step;
  };
  const std::vector<Case> cases{
      {delivery({"a", "b"},
                {edge("go", "a", "b",
                      when(R"({"input":"node::loopCount","op":">=","value":1500000})"))}),
       1'500'005'000u, 9'000'000u},
      {delivery({"a", "b"},
                {edge("ab", "a", "b", always, false), edge("ba", "b", "a", always, false)}),
       120'000'000u, 400'000u},
  };
  for (const Case& c : cases) {
    auto leap = engine::load_delivery(c.graph);
    auto steps = engine::load_delivery(c.graph);
    ASSERT_TRUE(leap && steps);
    leap->handle(Start{}, 0, 0);
    steps->handle(Start{}, 0, 0);
    const auto far = leap->handle(Tick{}, c.to, 0);
    std::vector<engine::Output> last;
    for (std::uint64_t t = 0; t < c.to;) {
      t = std::min(t + c.step, c.to);
      last = steps->handle(Tick{}, t, 0);
    }
    EXPECT_EQ(tail(far, 40), tail(last, 40)) << c.graph;
    EXPECT_EQ(leap->next_timer(), steps->next_timer());
    EXPECT_EQ(leap->next_clip(), steps->next_clip());
  }
}

// A transition with one group per threshold: each firing must find the next
// threshold without looking at the others again.
TEST(NodeTime, ManyThresholdsFireInOrder) {
  constexpr int groups = 30'000;
  std::string list;
  for (int k = 0; k < groups; ++k) {
    list += std::string(k ? "," : "") + R"([{"input":"node::nodeTime","op":">","value":)" +
            std::to_string(2 * k) + "}]";
  }
  Driver d(delivery({"a", "b"}, {loop("idle", "a", R"(,"duration":1000)"),
                                 edge("go", "a", "b", R"(,"conditionGroups":[)" + list + "]")}));
  d(Start{}, 0);
  d(ClipStarted{"idle", 0}, 0);
  EXPECT_EQ(d.engine().next_clip(), std::nullopt);
  // Thresholds 2k give timers at 2k + 1 (and 2k, where it lies ahead).
  for (std::uint64_t t = 1; t < std::uint64_t{2} * groups; ++t) {
    ASSERT_EQ(d.engine().next_timer(), t);
    ASSERT_EQ(d(Tick{}, t), Lines{});
    ASSERT_EQ(d.engine().next_clip(), "go");  // waiting for the loop's end
  }
  EXPECT_EQ(d.engine().next_timer(), 1'001'000u);  // the loop's missing end
}

// A chain n0 -> n1 -> ... with an any-state edge into every node: every
// arrival seeks a route to every node.
TEST(Routes, EveryNodeOfALongChainPreloadsItsWayOn) {
  constexpr int nodes = 12'000;
  std::vector<std::string> ids;
  std::vector<std::string> edges;
  ids.reserve(nodes);
  edges.reserve(std::size_t{2} * nodes);
  for (int i = 0; i < nodes; ++i)
    ids.push_back("n" + std::to_string(i));
  for (int i = 0; i + 1 < nodes; ++i)
    edges.push_back(edge("t" + std::to_string(i), ids[i], ids[i + 1], always));
  for (int i = 0; i < nodes; ++i) {
    edges.push_back(R"({"id":"any)" + std::to_string(i) + R"(","source":"*","target":")" + ids[i] +
                    R"(","isLoop":false,"duration":1)" + cond("call" + std::to_string(i)) + "}");
  }
  Driver d(delivery(ids, edges));
  for (int i = 0; i + 1 < nodes; ++i) {
    // The routes onwards all start with t<i>; nothing leads back.
    Lines expected{"PoseSet " + ids[i], "Preload t" + std::to_string(i), "ShowStill " + ids[i],
                   "StopSounds all", "PlayClip t" + std::to_string(i) + " 1 moves"};
    if (i > 0) expected.insert(expected.begin(), "ClipInterrupted t" + std::to_string(i - 1));
    ASSERT_EQ(d(Pose{ids[i]}, 10), expected) << i;
  }
}

// More first steps than hop rows are kept: the best route is still found.
TEST(Routes, MoreFirstStepsThanTheCacheHolds) {
  constexpr int steps = 80;
  constexpr int padding = 40'000;  // nodes enough that only a few rows fit
  std::vector<std::string> ids{"s", "d"};
  std::vector<std::string> edges;
  ids.reserve(padding + 2);
  edges.reserve(steps + 3);
  for (int i = 0; i < padding; ++i)
    ids.push_back("p" + std::to_string(i));
  for (int i = 0; i < steps; ++i) {
    const std::string m = "p" + std::to_string(i);
    edges.push_back(edge("s-" + m, "s", m, when(R"({"input":"x"})")));
    // Only the last step's node goes on to d, through one more node.
    if (i == steps - 1) {
      edges.push_back(edge(m + "-q", m, "p" + std::to_string(steps)));
      edges.push_back(edge("q-d", "p" + std::to_string(steps), "d"));
    }
  }
  edges.push_back(R"({"id":"call","source":"*","target":"d","isLoop":false,"duration":1)" +
                  cond("action::call") + "}");
  Driver d(delivery(ids, edges));
  d(Start{}, 0);
  const std::string last = "s-p" + std::to_string(steps - 1);
  EXPECT_EQ(d(SetInput{"call", true}, 10),
            (Lines{"StopSounds all", "PlayClip " + last + " 1 moves"}));
}

TEST(Triggers, ManyUnusedTriggersEachLeaveAtOnce) {
  constexpr int loops = 20'000;
  std::vector<std::string> edges{loop("idle", "a")};
  edges.reserve(loops + 1);
  for (int j = 0; j < loops; ++j)
    edges.push_back(loop("l" + std::to_string(j), "a", cond("action::t" + std::to_string(j))));
  Driver d(delivery({"a"}, edges));
  d(Start{}, 0);
  for (int j = 0; j < loops; ++j) {
    ASSERT_EQ(d(FireTrigger{"u" + std::to_string(j)}, 10),
              Lines{"TriggerDone action::u" + std::to_string(j) + " unused"});
  }
  // One that a loop names stays, and that loop plays next.
  EXPECT_EQ(d(FireTrigger{"t7"}, 20), Lines{});
  EXPECT_EQ(d(ClipEnded{"idle"}, 1000), Lines{"PlayClip l7 1 stays"});
}

// The loop's group holds only once t1 has gone: since t1 is there when the
// wanted names are decided, t2 is not wanted, whichever was fired first.
TEST(Triggers, UnusedTriggersLeaveWhateverTheirOrder) {
  const std::string text = delivery(
      {"a"},
      {loop("idle", "a"),
       loop("odd", "a", when(R"({"input":"action::t1","value":false},{"input":"action::t2"})"))});
  for (const auto& [first, second] : {std::pair{"t1", "t2"}, std::pair{"t2", "t1"}}) {
    Driver d(text);
    d(FireTrigger{first}, 0);
    d(FireTrigger{second}, 0);
    const Lines out = d(Start{}, 0);
    EXPECT_EQ(
        out,
        (Lines{"PoseSet a", "Preload odd", "TriggerDone action::" + std::string(first) + " unused",
               "TriggerDone action::" + std::string(second) + " unused", "PlayClip idle 1 stays"}))
        << first << " first";
  }
}

}  // namespace
