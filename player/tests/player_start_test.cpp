// The player's start: inputs before begin, warm-up at the shell's first
// frame, begin, held commands while paused, and deliveries that come late.
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_rig.hpp"

namespace {

using namespace player_test;

// The first picture stands prepared (warm-up); with autoplay the player
// begins once it is ready, and the clip then runs from its first frame.
TEST(PlayerWarmUp, FirstClipIsPreparedThenBegins) {
  for (const bool autoplay : {true, false}) {
    SCOPED_TRACE(autoplay);
    Rig rig;
    const std::string file = rig.keep(sound_clip, "sit-idle.mp4");
    const auto reference = reference_frames(file, 200, 200);
    rig.player->load_delivery(delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", file, 1)}));
    if (!autoplay) rig.player->fix_autoplay(false);
    rig.player->prepare_first_clip();  // before the shell's first frame: nothing yet
    EXPECT_EQ(rig.player->slot(0).state, SlotView::State::opening);
    rig.player->mark_shell_started();
    ASSERT_TRUE(rig.run_until([&] { return rig.player->first_clip_ready(); }));
    EXPECT_EQ(rig.player->current_slot(), 0);
    EXPECT_TRUE(frames_like(rig.player->picture(), reference).contains(0));
    EXPECT_EQ(rig.player->begun(), autoplay);
    if (!autoplay) {
      // Prepared, not started: no report, no clock, no engine timer.
      EXPECT_TRUE(rig.take_reports().empty());
      EXPECT_FALSE(rig.player->slot(0).playing);
      EXPECT_FALSE(rig.player->engine_deadline());
      rig.player->begin();
    }
    EXPECT_EQ(describe(rig.take_reports()),
              (std::vector<std::string>{"pose sit", "shown sit-idle"}));
    EXPECT_TRUE(rig.player->slot(0).playing);
    EXPECT_EQ(rig.player->slot(0).token, rig.player->current_token());
    rig.clock.set(100.2);
    ASSERT_TRUE(
        rig.run_until([&] { return frames_like(rig.player->picture(), reference).contains(4); }));
  }
}

// Inputs given before begin reach the engine once; the first clip is
// prepared again so that the first picture already follows them.
TEST(PlayerWarmUp, InputsBeforeBeginChooseTheFirstClip) {
  Rig rig;
  const std::string idle = rig.keep(sound_clip, "idle.mp4");
  const std::string happy = rig.keep(large_clip, "happy.mp4");
  const auto happy_frames = reference_frames(happy, 200, 200);
  rig.player->load_delivery(
      delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", idle, 1),
                         clip_edge("sit-happy", "sit", "sit", happy, 0.5,
                                   R"(,"conditions":[{"input":"action::x"}])")}));
  rig.player->fix_autoplay(false);
  rig.player->mark_shell_started();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->first_clip_ready(); }));
  EXPECT_EQ(rig.player->slot(0).clip, "sit-idle");

  rig.player->input(engine::SetInput{"x", false});
  rig.player->input(engine::FireTrigger{"t"});
  rig.player->input(engine::SetInput{"x", true});
  rig.player->input(engine::SetInput{"y", std::numeric_limits<double>::infinity()});
  rig.player->input(engine::FireTrigger{"t"});
  EXPECT_EQ(
      rig.player->input_history(),
      (std::vector<engine::Command>{engine::FireTrigger{"t"}, engine::SetInput{"x", true},
                                    engine::SetInput{"y", std::numeric_limits<double>::infinity()},
                                    engine::FireTrigger{"t"}}));
  EXPECT_EQ(rig.player->replay_inputs(), (std::map<std::string, engine::InputValue>{{"x", true}}));
  EXPECT_FALSE(rig.player->first_clip_ready());  // prepared again
  ASSERT_TRUE(rig.run_until([&] { return rig.player->first_clip_ready(); }));
  EXPECT_EQ(rig.player->slot(rig.player->current_slot().value_or(0)).clip, "sit-happy");
  EXPECT_TRUE(frames_like(rig.player->picture(), happy_frames).contains(0));
  rig.take_reports();

  rig.player->begin();
  EXPECT_EQ(describe(rig.take_reports()),
            (std::vector<std::string>{"pose sit", "shown sit-happy"}));
}

// A pose, a reset or a preview chosen before the first clip is ready waits
// for begin and reaches the engine after its start, in order; inputs given
// between them are already there.
TEST(PlayerWarmUp, CommandsBeforeBeginFollowTheStartInOrder) {
  Rig rig;
  const std::string one_second = rig.keep(sound_clip, "idle.mp4");
  const std::string half_second = rig.keep(large_clip, "walk.mp4");
  rig.player->load_delivery(delivery(
      {"a", "b", "c"},
      {clip_edge("a-idle", "a", "a", one_second, 1), clip_edge("b-idle", "b", "b", one_second, 1),
       clip_edge("b-c", "b", "c", half_second, 0.5),
       clip_edge("c-idle", "c", "c", one_second, 1)}));
  rig.player->fix_autoplay(false);
  rig.player->mark_shell_started();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->first_clip_ready(); }));
  rig.player->input(engine::Pose{"c"});
  rig.player->input(engine::Reset{});
  rig.player->input(engine::SetInput{"x", true});
  rig.player->input(engine::Pose{"b"});
  rig.player->input(engine::Preview{"b-c"});
  EXPECT_EQ(rig.player->input_history(),
            (std::vector<engine::Command>{engine::SetInput{"x", true}}));
  rig.frame();
  EXPECT_TRUE(rig.take_reports().empty());
  EXPECT_EQ(rig.player->slot(0).clip, "a-idle");  // the warm-up's clip stands

  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] {
    return !only<player::ClipShown>(rig.reports).empty() &&
           only<player::ClipShown>(rig.reports).back().name == "b-c";
  }));
  EXPECT_EQ(describe(rig.take_reports()),
            (std::vector<std::string>{"pose a", "shown a-idle", "pose c", "pose a", "shown a-idle",
                                      "pose b", "shown b-c"}));
}

// While paused, inputs wait and reach the engine in order on resume.
TEST(PlayerPause, InputsWaitForTheResume) {
  Rig rig;
  rig.player->load_delivery(
      delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", rig.keep(sound_clip, "a.mp4"), 1),
                            clip_edge("b-idle", "b", "b", rig.keep(sound_clip, "b.mp4"), 1)}));
  rig.player->mark_shell_started();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->begun(); }));
  rig.take_reports();
  rig.player->set_paused_quiet(true);
  rig.player->update_pause();
  rig.player->input(engine::Pose{"b"});
  rig.player->input(engine::Pose{"nowhere"});
  rig.player->input(engine::Pose{"a"});
  rig.frame();
  EXPECT_TRUE(rig.take_reports().empty());
  EXPECT_EQ(rig.player->slot(0).clip, "a-idle");

  rig.player->set_paused_quiet(false);
  rig.player->update_pause();
  EXPECT_EQ(
      describe(rig.take_reports()),
      (std::vector<std::string>{"pose b", "error unknown_pose nowhere", "pose a", "shown a-idle"}));
  rig.player->input(engine::Pose{"b"});  // playing: at once
  EXPECT_EQ(describe(rig.take_reports()), (std::vector<std::string>{"pose b"}));
}

// With no loadable delivery there is nothing to begin; a release that
// comes later is prepared and played as usual.
TEST(PlayerWarmUp, WithoutAnEngineALaterReleaseBegins) {
  Rig rig;
  rig.player->load_delivery("{}");
  ASSERT_TRUE(rig.player->load_error());
  rig.player->mark_shell_started();
  EXPECT_TRUE(rig.player->first_clip_ready());
  EXPECT_FALSE(rig.player->begun());
  rig.player->begin();
  EXPECT_FALSE(rig.player->begun());
  rig.player->input(engine::SetInput{"x", true});  // no engine: only remembered
  EXPECT_TRUE(rig.player->input_history().empty());

  rig.player->load_delivery(
      delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1)}));
  ASSERT_FALSE(rig.player->load_error());
  rig.player->prepare_first_clip();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->begun(); }));
  EXPECT_EQ(rig.player->current_slot(), 0);
  EXPECT_EQ(describe(rig.take_reports()), (std::vector<std::string>{"pose sit", "shown sit-idle"}));
}

// A first still whose file cannot be had, or does not decode, shows no
// picture and lets the player begin, as a clip that fails would.
TEST(PlayerWarmUp, FirstStillThatFailsStillBegins) {
  struct Case {
    const char* what;
    std::string (*file)(Rig&);
  };
  const Case cases[] = {
      {"missing", [](Rig& r) { return r.missing("rest.png"); }},
      {"no picture", [](Rig& r) { return r.keep("not-mp4.bin", "rest.png"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.player->load_delivery(delivery(
        {R"({"id":"rest","transparentThumbnailUrl":")" + c.file(rig) + R"("})"}, {}, "rest"));
    ASSERT_FALSE(rig.player->load_error());
    rig.player->mark_shell_started();
    ASSERT_TRUE(rig.run_until([&] { return rig.player->begun(); }, std::chrono::seconds(5)));
    EXPECT_EQ(rig.player->picture(), nullptr);
    EXPECT_EQ(describe(rig.take_reports()),
              (std::vector<std::string>{"pose rest", "shown still:rest"}));
  }
}

// Every session draws its own variety loops: the engine of the warm-up is
// seeded as a loaded one is.
TEST(PlayerWarmUp, EachSessionHasItsOwnRandomDraws) {
  std::set<std::vector<std::string>> seen;
  for (int session = 0; session < 6; ++session) {
    Rig rig;
    rig.player->load_delivery(delivery(
        {"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(large_clip, "idle.mp4"), 0.5),
                  clip_edge("sit-v1", "sit", "sit", rig.keep(large_clip, "v1.mp4"), 0.5),
                  clip_edge("sit-v2", "sit", "sit", rig.keep(large_clip, "v2.mp4"), 0.5)}));
    rig.player->mark_shell_started();
    ASSERT_TRUE(rig.run_until([&] { return rig.player->begun(); }));
    std::vector<std::string> shown;
    rig.take_reports();
    for (int end = 0; end < 8; ++end) {
      rig.clock.set(rig.clock.now() + 0.5);
      ASSERT_TRUE(rig.run_until([&] { return !only<player::ClipShown>(rig.reports).empty(); }));
      shown.push_back(only<player::ClipShown>(rig.take_reports()).at(0).name);
    }
    seen.insert(shown);
  }
  // One seed for all would give six equal runs; the chance of that with
  // six seeds is below one in ten million.
  EXPECT_GT(seen.size(), 1U);
}

}  // namespace
