// A long random command sequence replays to the same outputs, given the seed.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support.hpp"

namespace {

using test::delivery;
using test::edge;
using test::loop;
using test::when;

// Checks that the engine is deterministic by feeding it 4000 pseudo-random commands and comparing
// the text logs of whole runs. The graph covers sounds, variety loops, timed and counted edges, a
// trigger and an any-state edge. Each run loads a fresh engine, and the commands come from their
// own generator with a fixed seed, so only the engine's seed can make two logs differ.
std::string graph() {
  return delivery(
      {"sit", "stand", "fly"},
      {loop("sit-idle", "sit", R"(,"sound":{"url":"p","loop":true})"), loop("sit-blink", "sit"),
       loop("sit-yawn", "sit"), loop("sit-wave", "sit", when(R"({"input":"wave"})")),
       edge("up", "sit", "stand", when(R"({"input":"node::nodeTime","op":">","value":3000})")),
       loop("stand-idle", "stand"),
       edge("down", "stand", "sit", when(R"({"input":"node::loopCount","op":">=","value":2})")),
       R"({"id":"grab","source":"*","target":"fly","isLoop":false,"duration":0.5,"videos":{"av1":"g"},"conditions":[{"input":"behavior::heldContact"}]})",
       loop("fly-idle", "fly", R"(,"sound":{"url":"w","loop":true})"),
       edge("land", "fly", "sit", when(R"({"input":"behavior::heldContact","value":false})"))},
      R"([{"name":"wave","type":"trigger","default":false}])");
}

std::vector<std::string> replay(std::uint64_t seed) {
  auto loaded = engine::load_delivery(graph());
  EXPECT_TRUE(loaded.has_value());
  engine::Engine& e = *loaded;
  e.set_seed(seed);
  std::mt19937_64 pick(2024);  // the command sequence, the same every run
  const std::vector<std::string> clips{"sit-idle",   "sit-blink", "sit-yawn", "sit-wave", "up",
                                       "stand-idle", "down",      "grab",     "fly-idle", "land"};
  std::vector<std::string> log;
  std::uint64_t now = 0;
  std::uint64_t token = 0;
  // Picks without regard to what is on screen, so many clip events name a clip that is not
  // playing.
  const auto clip = [&] { return clips[pick() % clips.size()]; };
  for (int i = 0; i < 4000; ++i) {
    now += pick() % 700;
    engine::Command c = engine::Tick{};
    switch (pick() % 9) {
      case 0:
        // Braces evaluate left to right, so the value is drawn before the interrupt flag on every
        // compiler.
        c = engine::SetInput{"heldContact", pick() % 2 == 0, pick() % 2 == 0};
        break;
      case 1:
        c = engine::FireTrigger{"wave", pick() % 3 == 0};
        break;
      case 2:
        c = engine::ClipStarted{clip(), token};
        break;
      case 3:
      case 4:
        c = engine::ClipEnded{clip()};
        break;
      case 5:
        c = pick() % 8 == 0 ? engine::Command(engine::ClipFailed{clip()})
                            : engine::Command(engine::Preview{"up"});
        break;
      case 6:
        c = pick() % 6 == 0 ? engine::Command(engine::Reset{})
                            : engine::Command(engine::Pose{"stand"});
        break;
      case 7:
        // The command stays a Tick here, whether or not the clip is marked.
        if (pick() % 10 == 0) e.mark_usable(clip());
        break;
      default:
        break;
    }
    // Replaced only after the draws above, so the generator advances as in any other step.
    if (i == 0) c = engine::Start{};
    // Raised after the command is built, so a ClipStarted from this step can carry a stale token.
    if (pick() % 5 == 0) ++token;
    std::string line = std::to_string(now) + ":";
    for (const engine::Output& o : e.handle(c, now, token))
      line += " " + test::describe(o) + ";";
    // Timer and next clip are logged too, so a difference in waiting state shows before it reaches
    // an output.
    const auto timer = e.next_timer();
    line += " timer " + (timer ? std::to_string(*timer) : "-");
    line += " next " + std::string(e.next_clip().value_or("-"));
    log.push_back(std::move(line));
  }
  return log;
}

TEST(Replay, SameCommandsSameTimesSameSeedSameOutputs) {
  const auto first = replay(99);
  EXPECT_EQ(first, replay(99));
  EXPECT_NE(first, replay(100));  // the variety loops follow the seed
}

}  // namespace
