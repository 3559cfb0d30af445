// The player's clock, queue, clips, slots and stills.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "player_rig.hpp"

namespace {

using namespace player_test;

// ---- the player clock

TEST(PlayerClock, RunsFromBeginAndStandsStillWhilePaused) {
  Rig rig;
  rig.player->load_delivery(
      delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1)}));
  ASSERT_FALSE(rig.player->load_error());
  EXPECT_EQ(rig.player->now_ms(), 0U);
  rig.clock.set(150.0);
  EXPECT_EQ(rig.player->now_ms(), 0U);  // not begun: the clock stands

  rig.player->begin();
  struct Step {
    double at;
    std::optional<bool> pause;  // applied at `at`, before reading
    std::uint64_t want_ms;
  };
  const Step steps[] = {
      {150.0, {}, 0},
      {151.2349, {}, 1234},
      {151.5, true, 1500},
      {157.0, {}, 1500},
      {158.0, false, 1500},
      {158.0015, {}, 1501},
      {157.0, {}, 1500},  // a clock that goes back adds
                          // nothing
      {160.25, true, 3750},
      {170.0, {}, 3750},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    rig.clock.set(s.at);
    if (s.pause) {
      rig.player->set_paused_quiet(*s.pause);
      rig.player->update_pause();
      if (*s.pause) {
        EXPECT_FALSE(rig.player->engine_deadline());
      }
    }
    EXPECT_EQ(rig.player->now_ms(), s.want_ms);
  }
}

// ---- engine outputs, the queue and clip failures

TEST(PlayerSend, FailedClipsAreReportedInTheSamePass) {
  struct Case {
    const char* what;
    std::string (*file)(Rig&);
  };
  const Case cases[] = {
      {"a file the store does not have", [](Rig& r) { return r.missing("gone.mp4"); }},
      {"a file outside the store", [](Rig&) { return (data_dir / sound_clip).generic_string(); }},
      {"a file that is no clip", [](Rig& r) { return r.keep("not-mp4.bin", "bad.mp4"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.player->load_delivery(
        delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", c.file(rig), 1)}));
    rig.player->begin();
    ASSERT_TRUE(rig.run_until([&] { return !only<player::Error>(rig.reports).empty(); }));
    const std::vector<std::string> seen = describe(rig.take_reports());
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen[0], "pose sit");
    EXPECT_EQ(seen[1], "error clip_failed sit-idle");
    EXPECT_FALSE(rig.player->current_slot());
  }
}

TEST(PlayerSend, LoadErrorsLeaveNoEngine) {
  Rig rig;
  rig.player->load_delivery("{");
  const std::optional<Player::LoadError>& error = rig.player->load_error();
  if (!error) {
    FAIL() << "loaded";
  }
  EXPECT_EQ(error->code, "unreadable");
  rig.player->begin();  // nothing to start: the commands are dropped
  EXPECT_TRUE(rig.take_reports().empty());
  EXPECT_FALSE(rig.player->engine_deadline());
}

// ---- clip playback on the slots

// Frames follow the slot's clock at the clip's speed from the handover on;
// at the end the engine asks for the loop again and it restarts in place.
TEST(PlayerClips, FramesByDueTimeThenRestartInPlace) {
  for (const double speed : {1.0, 2.0}) {
    SCOPED_TRACE(speed);
    Rig rig;
    const std::string file = rig.keep(sound_clip, "sit-idle.mp4");
    const auto reference = reference_frames(file, 200, 200);
    ASSERT_EQ(reference.size(), 24U);
    rig.player->load_delivery(delivery(
        {"sit"},
        {clip_edge("sit-idle", "sit", "sit", file, 1, R"(,"speed":)" + std::to_string(speed))}));
    rig.player->begin();
    EXPECT_EQ(rig.player->slot(0).state, SlotView::State::opening);
    EXPECT_EQ(rig.player->slot(0).clip, "sit-idle");
    ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
    const std::uint64_t first_token = rig.player->current_token();
    EXPECT_EQ(rig.player->slot(0).token, first_token);
    EXPECT_TRUE(frames_like(rig.player->picture(), reference).contains(0));
    EXPECT_TRUE(rig.player->take_redraw());
    const auto shown = only<player::ClipShown>(rig.take_reports());
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].name, "sit-idle");
    EXPECT_EQ(shown[0].speed, speed);
    EXPECT_EQ(shown[0].moves, false);
    // The engine got ClipStarted in the same pass: its next timer is the
    // clip's end plus the engine's grace, not the start time-out.
    EXPECT_EQ(rig.player->engine_deadline(),
              static_cast<std::uint64_t>(std::llround(1000 / speed)) + 1000);

    const double t0 = 100.0;
    for (int step = 1; step * (1000.0 / 60.0) * speed < 1000.0; ++step) {
      const double elapsed = step / 60.0;
      const int want = due_frame(elapsed * 1000.0 * speed, 24);
      SCOPED_TRACE(step);
      // With the decoder ahead, one frame of the shell takes exactly what is due.
      ASSERT_TRUE(rig.decoder_ahead(0));
      rig.clock.set(t0 + elapsed);
      rig.frame();
      ASSERT_TRUE(frames_like(rig.player->picture(), reference).contains(want));
      EXPECT_EQ(rig.player->current_slot(), 0);
      EXPECT_TRUE(only<player::ClipShown>(rig.take_reports()).empty());
    }

    rig.clock.set(t0 + 1.0 / speed);
    ASSERT_TRUE(rig.run_until([&] { return rig.player->slot(0).generation == 1; }));
    EXPECT_EQ(rig.player->current_slot(), 0);
    EXPECT_EQ(rig.player->slot(1).state, SlotView::State::empty);  // nothing prepared aside
    EXPECT_GT(rig.player->current_token(), first_token);
    EXPECT_EQ(rig.player->slot(0).token, rig.player->current_token());
    const auto again = only<player::ClipShown>(rig.take_reports());
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0].name, "sit-idle");
    const double t1 = rig.clock.now();
    rig.clock.set(t1 + 0.1 / speed);
    ASSERT_TRUE(
        rig.run_until([&] { return frames_like(rig.player->picture(), reference).contains(2); }));
    EXPECT_TRUE(only<player::Error>(rig.take_reports()).empty());
  }
}

// Asked for the clip on screen in its middle (a pose), the slot restarts:
// the frames the decoder had made ahead for the old run are never shown.
TEST(PlayerClips, RestartInPlaceNeverShowsTheOldRun) {
  Rig rig;
  const std::string file = rig.keep(sound_clip, "sit-idle.mp4");
  const auto reference = reference_frames(file, 200, 200);
  rig.player->load_delivery(delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", file, 1)}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  rig.clock.set(100.25);
  ASSERT_TRUE(
      rig.run_until([&] { return frames_like(rig.player->picture(), reference).contains(6); }));
  ASSERT_TRUE(rig.decoder_ahead(0));  // frames 7 to 9 wait
  rig.take_reports();

  rig.player->send(engine::Pose{"sit"});
  EXPECT_EQ(rig.player->current_slot(), 0);
  EXPECT_EQ(rig.player->slot(0).generation, 1U);
  EXPECT_EQ(describe(rig.take_reports()), (std::vector<std::string>{"pose sit", "shown sit-idle"}));
  bool saw_first = false;
  ASSERT_TRUE(rig.run_until([&] {
    const std::set<int> like = frames_like(rig.player->picture(), reference);
    EXPECT_TRUE(like.contains(6) || like.contains(0)) << *like.begin();
    saw_first = like.contains(0);
    return saw_first;
  }));
  rig.clock.set(100.25 + 0.2);
  ASSERT_TRUE(
      rig.run_until([&] { return frames_like(rig.player->picture(), reference).contains(4); }));
}

// The next clip was opened ahead on the idle slot: when the engine asks for
// it, the switch happens in the same frame.
TEST(PlayerClips, PreparedClipSwitchesInTheFrameOfTheRequest) {
  Rig rig;
  const std::string walk = rig.keep(large_clip, "walk.mp4");
  const auto walk_frames = reference_frames(walk, 200, 200);
  const std::string b_idle = rig.keep(sound_clip, "b.mp4");
  rig.player->load_delivery(
      delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", rig.keep(sound_clip, "a.mp4"), 1),
                            clip_edge("a-b", "a", "b", walk, 0.5, R"(,"movement":{"dx":5})"),
                            clip_edge("b-idle", "b", "b", b_idle, 1)}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] {
    return rig.player->current_slot() == 0 && rig.player->slot(1).state == SlotView::State::ready;
  }));
  EXPECT_FALSE(rig.player->slot(1).clip);  // prepared, not asked for
  rig.take_reports();

  rig.clock.set(101.0);
  ASSERT_TRUE(rig.run_until([&] {
    // Never a frame in which the loop has ended and its successor is not on screen.
    EXPECT_FALSE(rig.player->slot(0).ended && rig.player->current_slot() == 0);
    return rig.player->current_slot() == 1;
  }));
  EXPECT_EQ(rig.player->slot(1).clip, "a-b");
  EXPECT_TRUE(frames_like(rig.player->picture(), walk_frames).contains(0));
  const auto reports = rig.take_reports();
  const auto shown = only<player::ClipShown>(reports);
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].name, "a-b");
  EXPECT_EQ(shown[0].moves, true);
  const auto movement = only<player::ClipMovement>(reports);
  ASSERT_EQ(movement.size(), 1U);
  EXPECT_EQ(movement[0].scaled_duration, 500.0);
  EXPECT_EQ(rig.player->slot(1).token, rig.player->current_token());

  // The transition leads to b, whose loop is prepared on the other slot.
  ASSERT_TRUE(rig.run_until([&] {
    const SlotView idle = rig.player->slot(0);
    return idle.file == fs::path(b_idle) && idle.state == SlotView::State::ready;
  }));
  EXPECT_FALSE(rig.player->slot(0).clip);
  rig.clock.set(101.5);
  ASSERT_TRUE(rig.run_until([&] {
    EXPECT_FALSE(rig.player->slot(1).ended && rig.player->current_slot() == 1);
    return rig.player->current_slot() == 0;
  }));
  EXPECT_EQ(rig.player->slot(0).clip, "b-idle");
  EXPECT_EQ(describe(rig.take_reports()), (std::vector<std::string>{"pose b", "shown b-idle"}));
}

// A clip that does not start within 10 s: the engine gives up on it first
// while the player clock runs; while it stands (paused), the slot's own
// limit of 10 s from opening fails the clip.
TEST(PlayerClips, OpeningTimesOut) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    Rig rig;
    rig.player->load_delivery(
        delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1)}));
    rig.waker.hold(true);
    rig.player->begin();
    rig.player->set_paused_quiet(paused);
    rig.player->update_pause();
    ASSERT_TRUE(rig.waker.wait([](const Waker& w) { return w.held() == 1; }, 30000ms));
    rig.frame();
    rig.clock.set(110.0);
    rig.frame();
    EXPECT_EQ(rig.player->slot(0).state, SlotView::State::opening);
    if (!paused) {
      EXPECT_EQ(
          describe(rig.take_reports()),
          (std::vector<std::string>{"pose sit", "error clip_timeout sit-idle", "shown still:sit"}));
      EXPECT_FALSE(rig.player->slot(0).clip);  // abandoned
      continue;
    }
    EXPECT_EQ(describe(rig.take_reports()), (std::vector<std::string>{"pose sit"}));
    rig.clock.set(110.001);
    rig.frame();
    EXPECT_EQ(rig.player->slot(0).state, SlotView::State::failed);
    const auto errors = only<player::Error>(rig.take_reports());
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].code, "clip_failed");
    EXPECT_EQ(errors[0].detail, "sit-idle");
  }
}

// A clip that did not decode stays unusable when its file is preloaded
// again: the file being there says nothing of the clip, so the engine does
// not try it a second time.
TEST(PlayerClips, FailedClipStaysFailedThroughPreloads) {
  Rig rig;
  const std::string good = rig.keep(sound_clip, "a.mp4");
  rig.player->load_delivery(
      delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", good, 1),
                            clip_edge("a-b", "a", "b", rig.keep("not-mp4.bin", "walk.mp4"), 0.5,
                                      R"(,"conditions":[{"input":"action::go"}])"),
                            clip_edge("b-idle", "b", "b", good, 1)}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  rig.player->send(engine::Preview{"a-b"});
  ASSERT_TRUE(rig.run_until([&] { return !only<player::Error>(rig.reports).empty(); }));
  rig.take_reports();

  rig.player->send(engine::Pose{"a"});  // preloads the transition's file again
  rig.frame();
  rig.take_reports();
  rig.player->send(engine::Preview{"a-b"});
  const std::vector<std::string> seen = describe(rig.take_reports());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "error clip_failed a-b");
}

// A file that comes through a loader thread: its failure fails the clip
// while its request is current, and does nothing once a newer clip was
// asked for.
TEST(PlayerClips, LoaderResultsCountOnlyForTheCurrentRequest) {
  for (const bool newer_request : {false, true}) {
    SCOPED_TRACE(newer_request);
    Rig rig(200, std::make_shared<net::HttpClient>());
    const std::string url = "http://127.0.0.1:9/a-idle.mp4";  // nobody listens
    rig.player->load_delivery(
        delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", url, 1),
                              clip_edge("b-idle", "b", "b", rig.keep(sound_clip, "b.mp4"), 1)}));
    {
      // As if another thread were downloading the file: the loader waits
      // for it, so its answer comes only after this block.
      const DownloadHeld held(rig.store(), url);
      rig.player->begin();
      EXPECT_EQ(rig.player->slot(0).clip, "a-idle");
      if (newer_request) {
        rig.player->send(engine::Pose{"b"});
        EXPECT_EQ(rig.player->slot(0).clip, "b-idle");
      }
    }
    ASSERT_TRUE(rig.waker.wait([](const Waker& w) { return w.file_calls() == 1; }, 30000ms));
    rig.frame();
    const auto errors = only<player::Error>(rig.take_reports());
    if (newer_request) {
      EXPECT_TRUE(errors.empty());
      ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
      EXPECT_EQ(rig.player->slot(0).clip, "b-idle");
    } else {
      ASSERT_EQ(errors.size(), 1U);
      EXPECT_EQ(errors[0].code, "clip_failed");
      EXPECT_EQ(errors[0].detail, "a-idle");
    }
  }
}

// A clip whose last frame is stamped after its duration (the track's and
// the movie's timescales round apart): it ends at its duration without that
// frame, instead of never ending.
TEST(PlayerClips, LastFramePastTheDurationStillEnds) {
  Rig rig;
  const std::string file = rig.keep(sound_clip, "short.mp4");
  {
    // The video's edit is cut to 950 ms; its last frame stays at 958 ms.
    std::string bytes = pondel_test::read(file);
    const std::size_t elst = bytes.find("elst");
    ASSERT_NE(elst, std::string::npos);
    bytes.replace(elst + 12, 4, std::string{'\0', '\0', '\x03', '\xb6'});
    pondel_test::write(file, bytes);
  }
  rig.player->load_delivery(delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", file, 0.95)}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  rig.clock.set(100.95);
  ASSERT_TRUE(rig.run_until([&] { return rig.player->slot(0).generation == 1; }, 10s));
  EXPECT_TRUE(only<player::Error>(rig.take_reports()).empty());
}

// A new size: the clip on screen is no longer the same clip, so it is
// prepared again at the new size and played there.
TEST(PlayerClips, NewSizePlaysTheNextRepetitionAtThatSize) {
  Rig rig;
  rig.player->load_delivery(
      delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1)}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  rig.player->set_size(0, 120);  // ignored
  rig.player->set_size(120, 120);
  rig.player->set_size(120, 120);  // unchanged: ignored
  ASSERT_TRUE(rig.run_until([&] { return rig.player->slot(1).state == SlotView::State::ready; }));
  EXPECT_EQ(rig.player->slot(1).width, 120U);
  EXPECT_EQ(rig.player->slot(0).width, 200U);
  rig.clock.set(101.0);
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 1; }));
  ASSERT_NE(rig.player->picture(), nullptr);
  EXPECT_EQ(rig.player->picture()->width, 120U);
  EXPECT_EQ(rig.player->slot(1).generation, 0U);
}

// The file for the character's size: the smallest variant at least as large
// as its longer side, else the plain file, else the largest variant.
TEST(PlayerClips, TheVariantForTheSize) {
  struct Case {
    std::uint32_t size;
    bool plain;
    const char* chosen;
  };
  for (const Case c :
       {Case{100, true, "v150.mp4"}, Case{150, true, "v150.mp4"}, Case{151, true, "v300.mp4"},
        Case{300, true, "v300.mp4"}, Case{301, true, "plain.mp4"}, Case{301, false, "v300.mp4"}}) {
    SCOPED_TRACE(testing::Message() << c.size << (c.plain ? " with" : " without") << " plain");
    Rig rig(c.size);
    // Listed out of order: the catalogue sorts them by size.
    const std::string plain =
        c.plain ? R"("av1":")" + rig.keep(sound_clip, "plain.mp4") + R"(",)" : "";
    const std::string videos = "{" + plain + R"("variants":{"300":{"av1":")" +
                               rig.keep(sound_clip, "v300.mp4") + R"("},"150":{"av1":")" +
                               rig.keep(sound_clip, "v150.mp4") + R"("}}})";
    rig.player->load_delivery(
        delivery({"sit"}, {edge("sit-idle", "sit", "sit", R"(,"duration":1,"videos":)" + videos)}));
    ASSERT_FALSE(rig.player->load_error());
    rig.player->begin();
    ASSERT_TRUE(rig.run_until([&] { return rig.player->slot(0).file.has_value(); }));
    EXPECT_EQ(rig.player->slot(0).file->filename(), c.chosen);
    EXPECT_EQ(rig.player->slot(0).width, c.size);
  }
}

// The clip's sound goes to the mixer as the clip starts, and the picture
// waits the mixer's delay so that both are heard and seen together; a clip
// without audio, or with the sound off, starts at once.
TEST(PlayerClips, ClipSoundAndPictureStartTogether) {
  struct Case {
    bool has_audio;
    bool sound_on;
    double wait_s;
  };
  const Case cases[] = {{true, true, 0.050}, {false, true, 0}, {true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.has_audio);
    SCOPED_TRACE(c.sound_on);
    auto mixer = std::make_shared<media::Mixer>();
    Rig rig(200, nullptr, mixer);
    const std::string file = rig.keep(sound_clip, "sit-idle.mp4");
    const auto reference = reference_frames(file, 200, 200);
    rig.player->load_delivery(delivery(
        {"sit"},
        {clip_edge("sit-idle", "sit", "sit", file, 1, c.has_audio ? R"(,"hasAudio":true)" : "")}));
    rig.player->set_sound(c.sound_on);
    rig.player->begin();
    ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
    EXPECT_EQ(mixer->voice_count(), c.wait_s > 0 ? 1U : 0U);
    const double x = rig.clock.now();
    // Frame 1 is due 42 ms into the clip.
    for (const auto& [at, want] :
         {std::pair{c.wait_s + 0.0412, 0}, std::pair{c.wait_s + 0.0418, 1}}) {
      ASSERT_TRUE(rig.decoder_ahead(0));
      rig.clock.set(x + at);
      rig.frame();
      EXPECT_TRUE(frames_like(rig.player->picture(), reference).contains(want)) << at;
    }
    if (!c.has_audio) continue;
    rig.player->set_sound(!c.sound_on);
    EXPECT_EQ(mixer->voice_count(), c.sound_on ? 0U : 1U);
  }
}

// Sound switched on while the clip plays: its sound joins where the
// picture will be once it is heard, what the mixer has queued times the
// speed ahead of the position now.
TEST(PlayerClips, UnmutedSoundMeetsThePicture) {
  for (const double speed : {1.0, 2.0}) {
    SCOPED_TRACE(speed);
    auto mixer = std::make_shared<media::Mixer>();
    Rig rig(200, nullptr, mixer);
    const std::string file = rig.keep(sound_clip, "sit-idle.mp4");
    media::ClipDecoder straight = media::start_clip_decoding(file, 200, 200);
    ASSERT_TRUE(straight.wait_frame(30s));
    const std::optional<media::SoundBuffer> heard = straight.sound();
    ASSERT_TRUE(heard);
    ASSERT_EQ(heard->channels, 1U);
    rig.player->load_delivery(
        delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", file, 1,
                                     R"(,"hasAudio":true,"speed":)" + std::to_string(speed))}));
    rig.player->set_sound(false);
    rig.player->begin();
    ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
    ASSERT_EQ(mixer->voice_count(), 0U);
    rig.clock.set(rig.clock.now() + 0.25);
    const std::uint64_t queued_ms = mixer->queued_ms();
    rig.player->set_sound(true);
    ASSERT_EQ(mixer->voice_count(), 1U);

    // The buffer heard first, at the moment the sound was scheduled for.
    std::vector<float> out(std::size_t{2} * 64);
    const std::uint64_t heard_at = queued_ms * media::Mixer::ms;
    mixer->render(std::span<float>(out), {48000, 2}, heard_at, heard_at);
    const double start_ms = 250 * speed + static_cast<double>(queued_ms) * speed;
    const auto from = static_cast<std::size_t>(start_ms * 48);
    const auto step = static_cast<std::size_t>(speed);
    for (std::size_t i = 0; i < 64; ++i) {
      ASSERT_NEAR(out[2 * i], heard->data()[from + i * step], 1e-6) << i;
    }
  }
}

// A node without clips shows its still, decoded at the character's size.
TEST(PlayerStills, StillOfTheNode) {
  Rig rig(64);
  const std::string still = rig.keep("still-4x4.png", "rest.png");
  rig.player->load_delivery(
      delivery({R"({"id":"rest","transparentThumbnailUrl":")" + still + R"("})", "sit"},
               {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1)}, "rest"));
  ASSERT_FALSE(rig.player->load_error());
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->picture() != nullptr; }, 2s))
      << testing::PrintToString(describe(rig.reports));
  EXPECT_FALSE(rig.player->current_slot());
  EXPECT_EQ(rig.player->picture()->width, 64U);
  EXPECT_EQ(rig.player->picture()->height, 64U);
  EXPECT_TRUE(rig.player->take_redraw());
  EXPECT_EQ(describe(rig.take_reports()),
            (std::vector<std::string>{"pose rest", "shown still:rest"}));

  // A clip then replaces the still.
  rig.player->send(engine::Pose{"sit"});
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  EXPECT_EQ(rig.player->picture()->width, 64U);
  EXPECT_EQ(describe(rig.take_reports()), (std::vector<std::string>{"pose sit", "shown sit-idle"}));
}

}  // namespace
