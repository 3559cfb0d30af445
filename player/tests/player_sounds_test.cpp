// Sound files through the player: loaded on a loader thread, kept decoded by
// their kept file name, mixed, stopped, silenced by the Sound setting.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/mixer.hpp"
#include "net/http.hpp"
#include "player/names.hpp"
#include "player_rig.hpp"

namespace {

using namespace player_test;

// A rig with a mixer whose sounds are named by http URLs; the store keeps
// their files already, as a release kept whole leaves them.
class SoundRig : public Rig {
 public:
  SoundRig() : Rig(200, std::make_shared<net::HttpClient>(), std::make_shared<media::Mixer>()) {}

  // The URL, its file kept.
  std::string kept_sound(const std::string& url, const char* file = "sound/effect.wav") {
    fs::copy_file(data_dir / file, store().files_folder() / player::file_name(url),
                  fs::copy_options::overwrite_existing);
    return url;
  }

  // The audio thread's part: two seconds of output in half-second buffers,
  // after which a one-shot sound started before has been heard to its end.
  void play_out() {
    constexpr std::uint64_t buffer_ns = 500'000'000;
    std::vector<float> out(std::size_t{2} * 24000);
    std::uint64_t t = audio_clock->now_ns();
    for (int i = 0; i < 4; ++i, t += buffer_ns)
      mixer->render(std::span<float>(out), {48000, 2}, t, t);
    audio_clock->set(t);
  }

  bool settled() {
    return run_until([&] { return player->sounds().pending == 0; });
  }
  std::vector<bool> active_looping() const {
    std::vector<bool> out;
    for (const player::SoundsView::Active& a : player->sounds().active)
      out.push_back(a.looping);
    return out;
  }
  // The loop on screen ends and starts again in place.
  void next_repetition(double length_s) {
    const std::uint64_t token = player->current_token();
    clock.set(clock.now() + length_s);
    ASSERT_TRUE(run_until([&] { return player->current_token() != token; }));
  }
};

std::string sound(const std::string& url, bool loop) {
  return R"(,"sound":{"url":")" + url + R"(","loop":)" + (loop ? "true" : "false") + "}";
}

const std::string effect_url = "http://127.0.0.1:9/sounds/effect.wav?signature=1";

// A loop with a one-shot sound: the sound is loaded once, played at every
// repetition, and the list of running sounds keeps only what still plays.
TEST(PlayerSounds, OneShotOfARepeatingLoop) {
  SoundRig rig;
  rig.player->load_delivery(
      delivery({"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1,
                                   sound(rig.kept_sound(effect_url), false))}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  ASSERT_TRUE(rig.settled());
  EXPECT_EQ(rig.player->sounds().loaded, 1U);
  EXPECT_EQ(rig.active_looping(), std::vector<bool>{false});
  EXPECT_EQ(rig.mixer->voice_count(), 1U);
  std::uint64_t last_id = rig.player->sounds().active.at(0).id;
  for (int repetition = 0; repetition < 3; ++repetition) {
    SCOPED_TRACE(repetition);
    rig.play_out();
    EXPECT_EQ(rig.mixer->voice_count(), 0U);
    rig.next_repetition(1.0);
    // Played from what is loaded: no request in between.
    EXPECT_EQ(rig.player->sounds().pending, 0U);
    EXPECT_EQ(rig.player->sounds().loaded, 1U);
    ASSERT_EQ(rig.active_looping(), std::vector<bool>{false});
    EXPECT_GT(rig.player->sounds().active.at(0).id, last_id);
    last_id = rig.player->sounds().active.at(0).id;
    EXPECT_EQ(rig.mixer->voice_count(), 1U);
  }
}

// Decoded sounds are kept by their kept file name: URLs signed anew name
// the same sound, and a delivery that no longer names a sound lets it go.
TEST(PlayerSounds, LoadedSoundsFollowTheKeptFileNames) {
  SoundRig rig;
  const std::string clip = rig.keep(sound_clip, "a.mp4");
  const auto with_sound = [&](const std::string& url) {
    return delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", clip, 1, sound(url, false)),
                                 clip_edge("b-idle", "b", "b", clip, 1)});
  };
  rig.player->load_delivery(with_sound(rig.kept_sound(effect_url)));
  rig.player->begin();
  ASSERT_TRUE(rig.settled());
  ASSERT_EQ(rig.player->sounds().loaded, 1U);

  // The same release with re-signed URLs on another host.
  rig.player->load_delivery(with_sound("http://127.0.0.2:9/sounds/effect.wav?signature=2"));
  EXPECT_EQ(rig.player->sounds().loaded, 1U);
  rig.player->send(engine::Pose{"a"});
  EXPECT_EQ(rig.player->sounds().pending, 0U);  // played at once
  EXPECT_EQ(rig.player->sounds().loaded, 1U);

  rig.player->load_delivery(with_sound(rig.kept_sound("http://127.0.0.1:9/sounds/other.wav")));
  EXPECT_EQ(rig.player->sounds().loaded, 0U);
}

// StopSounds from the engine: entering a node stops the looping sounds
// only, also those still being loaded; one-shot sounds play on.
TEST(PlayerSounds, EnteringANodeStopsOnlyTheLoops) {
  for (const bool loading : {false, true}) {
    SCOPED_TRACE(loading);
    SoundRig rig;
    const std::string clip = rig.keep(sound_clip, "a.mp4");
    const std::string hum = "http://127.0.0.1:9/sounds/hum.wav";
    const std::string beep = "http://127.0.0.1:9/sounds/beep.wav";
    rig.player->load_delivery(
        delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", clip, 1, sound(hum, true)),
                              clip_edge("b-idle", "b", "b", clip, 1, sound(beep, false))}));
    if (!loading) {
      rig.kept_sound(hum);
      rig.kept_sound(beep);
      rig.player->begin();
      ASSERT_TRUE(rig.settled());
      ASSERT_EQ(rig.active_looping(), std::vector<bool>{true});
      rig.player->send(engine::Pose{"b"});
      EXPECT_TRUE(rig.player->sounds().active.empty());
      ASSERT_TRUE(rig.settled());
      EXPECT_EQ(rig.active_looping(), std::vector<bool>{false});
      rig.player->send(engine::Pose{"a"});
      ASSERT_TRUE(rig.settled());
      EXPECT_EQ(rig.active_looping(), (std::vector<bool>{false, true}));
      rig.player->send(engine::Pose{"b"});
    } else {
      // As if another thread were downloading them: their requests stay
      // pending until the files are kept.
      const DownloadHeld hold_hum(rig.store(), hum);
      const DownloadHeld hold_beep(rig.store(), beep);
      rig.player->begin();
      rig.player->send(engine::Pose{"b"});  // the hum's request goes
      rig.player->send(engine::Pose{"a"});
      rig.player->send(engine::Pose{"b"});  // the second hum's goes, the first beep's stays
      EXPECT_EQ(rig.player->sounds().pending, 2U);
      rig.kept_sound(hum);
      rig.kept_sound(beep);
    }
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.active_looping(), (std::vector<bool>{false, false}));
    EXPECT_EQ(rig.mixer->voice_count(), 2U);
    EXPECT_EQ(rig.player->sounds().loaded, loading ? 1U : 2U);  // a stopped request loads nothing
  }
}

// The Sound switch is all sound: off stops the running sound files and
// starts none; a looping sound comes back at its next PlaySound.
TEST(PlayerSounds, SoundOffSilencesSoundFiles) {
  SoundRig rig;
  const std::string clip = rig.keep(sound_clip, "a.mp4");
  const std::string hum = rig.kept_sound("http://127.0.0.1:9/sounds/hum.wav");
  const std::string beep = rig.kept_sound("http://127.0.0.1:9/sounds/beep.wav");
  rig.player->load_delivery(
      delivery({"a", "b"}, {clip_edge("a-idle", "a", "a", clip, 1, sound(hum, true)),
                            clip_edge("b-idle", "b", "b", clip, 1, sound(beep, false))}));
  rig.player->begin();
  ASSERT_TRUE(rig.settled());
  ASSERT_EQ(rig.active_looping(), std::vector<bool>{true});

  rig.player->set_sound(false);
  EXPECT_TRUE(rig.player->sounds().active.empty());
  EXPECT_EQ(rig.mixer->voice_count(), 0U);
  rig.player->send(engine::Pose{"b"});
  rig.player->send(engine::Pose{"a"});
  ASSERT_TRUE(rig.settled());
  EXPECT_EQ(rig.mixer->voice_count(), 0U);

  rig.player->set_sound(true);
  EXPECT_EQ(rig.mixer->voice_count(), 0U);
  rig.player->send(engine::Pose{"a"});
  ASSERT_TRUE(rig.settled());
  EXPECT_EQ(rig.active_looping(), std::vector<bool>{true});
  EXPECT_EQ(rig.mixer->voice_count(), 1U);
}

// Closing stops every sound, the clip's and the files', and takes the
// picture away; nothing reaches the engine after it.
TEST(PlayerSounds, CloseStopsEverything) {
  SoundRig rig;
  rig.player->load_delivery(delivery(
      {"sit"}, {clip_edge("sit-idle", "sit", "sit", rig.keep(sound_clip, "a.mp4"), 1,
                          R"(,"hasAudio":true)" +
                              sound(rig.kept_sound("http://127.0.0.1:9/hum.wav"), true))}));
  rig.player->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot() == 0; }));
  ASSERT_TRUE(rig.settled());
  EXPECT_EQ(rig.mixer->voice_count(), 2U);  // the clip's sound and the hum
  rig.player->take_redraw();
  rig.take_reports();

  rig.player->close();
  EXPECT_EQ(rig.mixer->voice_count(), 0U);
  EXPECT_EQ(rig.player->picture(), nullptr);
  EXPECT_TRUE(rig.player->take_redraw());
  EXPECT_TRUE(rig.player->sounds().active.empty());
  rig.player->input(engine::Pose{"sit"});
  rig.player->send(engine::Pose{"sit"});
  rig.frame();
  EXPECT_TRUE(rig.take_reports().empty());
  EXPECT_FALSE(rig.player->engine_deadline());
}

}  // namespace
