// The refresh against the loopback canvas server: the release check, keeping
// a release, URL refreshes and the switch to a newer release, with the test
// clips on real decoding threads and a test clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_server.hpp"
#include "media/mixer.hpp"
#include "player/fetch.hpp"
#include "player/install_id.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"
#include "player/open.hpp"
#include "player/player.hpp"
#include "player/release.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player::Player;
using player::SlotView;
using pondel_test::CanvasServer;

const fs::path data_dir = MEDIA_DATA;
const char* const key = "refresh-key";

class TestClock final : public platform::Clock {
 public:
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }
  void add(double dt) { t_.store(t_.load() + dt); }

 private:
  std::atomic<double> t_{100.0};
};

class SilentAudioClock final : public media::StreamClock {
 public:
  std::uint64_t now_ns() const override { return 0; }
};

class Wakes {
 public:
  base::WakeUp hook() {
    return [this] {
      {
        const std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  void wait_past(std::size_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return count_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

std::string loop(const std::string& id, const std::string& node, const std::string& file,
                 double duration, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","source":")" + node + R"(","target":")" + node +
         R"(","isLoop":true,"duration":)" + std::to_string(duration) + R"(,"videos":{"av1":")" +
         file + R"("})" + extra + "}";
}

// Media references are file names in the character folder; the server
// answers with its own signed URLs for them.
std::string delivery(const std::string& release, const std::vector<std::string>& edges,
                     const std::string& inputs = "[]") {
  std::string list;
  for (const std::string& e : edges)
    list += (list.empty() ? "" : ",") + e;
  return R"({"deliverySchemaVersion":1,"release":{"id":")" + release +
         R"("},"runtimeGraph":{"runtimeGraphSchemaVersion":1,"initialNode":"sit",)"
         R"("nodes":[{"id":"sit"},{"id":"walk"}],"edges":[)" +
         list + R"(],"inputs":)" + inputs + "}}";
}

// Sitting, and a walk (walk.mp4) when "wave" fires.
std::string walk_on_wave() {
  return delivery("r1",
                  {loop("sit-idle", "sit", "idle.mp4", 1),
                   R"({"id":"go","source":"sit","target":"walk","isLoop":false,"duration":0.5,)"
                   R"("videos":{"av1":"walk.mp4"},"conditions":[{"input":"wave"}]})",
                   loop("walk-idle", "walk", "idle.mp4", 1)},
                  R"([{"name":"wave","type":"trigger","default":false}])");
}

const char* const one_second = "clip-200x400-sound.mp4";  // 24 frames, 1000 ms
const char* const half_second = "clip-512x1024.mp4";      // 12 frames, 500 ms

// A player as open_player makes it, on the server's canvas, with a mixer
// that nothing renders (so a one-shot sound stays until stopped).
class Rig {
 public:
  Rig(const CanvasServer& server, const fs::path& base, bool with_mixer = false)
      : url_(player::canvas_url({server.base() + "/v1", key, "c1"})),
        canvas_(player::canvas_folder(base, url_)),
        http_(std::make_shared<net::HttpClient>()),
        store_(std::make_shared<player::KeptStore>(canvas_, http_)) {
    player::PlayerSetup setup;
    setup.clock = &clock;
    setup.store = store_;
    setup.width = 200;
    setup.height = 200;
    setup.wake = wakes.hook();
    setup.fetch = player::FetchConfig{url_, key, player::install_id(base), "windows"};
    setup.http = http_;
    if (with_mixer) {
      mixer = std::make_shared<media::Mixer>();
      setup.mixer = mixer;
      setup.audio_clock = std::make_shared<SilentAudioClock>();
    }
    player = std::make_unique<Player>(std::move(setup));
  }

  // What start-up does with a kept release.
  void load_kept() {
    const auto kept = player::load_kept_release(canvas_);
    if (!kept) {
      FAIL() << "nothing kept";
    }
    player->load_delivery(kept->delivery_text);
    ASSERT_FALSE(player->load_error());
  }

  // The kept release begun, and the character sent away from its initial
  // node before the first check starts; true once the check's newer
  // release is staged.
  bool begin_away_until_staged() {
    load_kept();
    refresh = false;
    player->mark_shell_started();
    if (!run_until([&] { return player->begun(); })) return false;
    player->input(engine::Pose{"walk"});
    refresh = true;
    return play_until([&] { return player->staged_delivery().has_value(); }, 30);
  }

  // One shell frame at the clock's reading.
  void frame() {
    player->pump();
    player->advance_slots();
    if (refresh) player->refresh_step();
    for (player::PlayerReport& r : player->take_reports()) {
      if (const auto* s = std::get_if<player::ClipShown>(&r)) shown.push_back(s->name);
      if (const auto* error = std::get_if<player::Error>(&r))
        errors.push_back(error->code + ": " + error->detail);
    }
  }

  template <class Pred>
  bool run_until(Pred done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t seen = wakes.count();
      frame();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      wakes.wait_past(seen, 100ms);
    }
  }

  // Plays `seconds` of the clock in steps of a 60th, each frame once the
  // decoders have caught up, so what shows follows the clock alone.
  template <class Pred>
  bool play_until(Pred done, double seconds) {
    const double end = clock.now() + seconds;
    while (clock.now() < end) {
      clock.add(1.0 / 60);
      if (!run_until([&] { return settled(); })) return false;
      if (done()) return true;
    }
    return false;
  }
  void play(double seconds) {
    play_until([] { return false; }, seconds);
  }

  // No slot opening, and the clip on screen has its next frames made.
  bool settled() const {
    for (int i = 0; i < 2; ++i) {
      if (player->slot(i).state == SlotView::State::opening) return false;
    }
    const std::optional<int> cur = player->current_slot();
    if (!cur) return true;
    const SlotView v = player->slot(*cur);
    return v.ended || v.run_over || v.frames_waiting >= 3 || v.state != SlotView::State::ready;
  }

  const fs::path& canvas() const { return canvas_; }
  std::size_t one_shot_sounds() const {
    const player::SoundsView v = player->sounds();
    return static_cast<std::size_t>(
        std::ranges::count_if(v.active, [](const auto& a) { return !a.looping; }));
  }

  TestClock clock;
  Wakes wakes;
  bool refresh = true;  // frames run the refresh step
  std::shared_ptr<media::Mixer> mixer;
  std::unique_ptr<Player> player;
  std::vector<std::string> shown;
  std::vector<std::string> errors;

 private:
  std::string url_;
  fs::path canvas_;
  std::shared_ptr<net::HttpClient> http_;
  std::shared_ptr<player::KeptStore> store_;
};

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    character_ = dir_.path() / "character";
    fs::create_directories(character_);
    base_ = dir_.path() / "base";
  }

  void clip(const std::string& fixture, const std::string& name) const {
    fs::copy_file(data_dir / fixture, character_ / name, fs::copy_options::overwrite_existing);
  }
  void write(const std::string& name, const std::string& text) const {
    pondel_test::write(character_ / name, text);
  }

  // The server's first answer, kept as the app keeps it.
  void keep_first(const CanvasServer& server) const {
    const std::string url = player::canvas_url({server.base() + "/v1", key, "c1"});
    auto http = std::make_shared<net::HttpClient>();
    const player::CanvasResult result = player::check_release(
        player::FetchConfig{url, key, player::install_id(base_), "windows"}, *http);
    const auto* ok = std::get_if<player::CanvasSuccess>(&result);
    ASSERT_NE(ok, nullptr) << std::get<player::CanvasFailure>(result).text;
    player::KeptStore store(player::canvas_folder(base_, url), http);
    const auto kept = player::keep_release(store, ok->delivery_text, ok->release_id, 1);
    ASSERT_TRUE(kept) << kept.error().text;
  }

  static std::vector<std::string> server_args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--key", key};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  pondel_test::TempDir dir_;
  fs::path character_;
  fs::path base_;
};

// The same release with re-signed URLs: the catalogue takes the new URLs, a
// clip that failed is tried again, and the playing engine stays.
TEST_F(Refresh, SameReleaseReSignedNeverSwitchesAndRetriesFailedClips) {
  clip(one_second, "idle.mp4");
  // The walk's clip is not on the server yet: preloading it fails.
  write("delivery.json", walk_on_wave());
  CanvasServer server(character_, server_args({"--resign"}));
  ASSERT_TRUE(server.running());
  Rig rig(server, base_);
  rig.player->mark_shell_started();

  // Nothing kept: the first check's release plays from the server, and
  // keeping it fails on the missing file.
  ASSERT_TRUE(
      rig.run_until([&] { return rig.player->current_slot() && !rig.player->refreshing(); }));
  ASSERT_TRUE(rig.run_until([&] { return !rig.errors.empty(); }));
  ASSERT_EQ(rig.errors.size(), 1U);
  EXPECT_TRUE(rig.errors[0].starts_with("refresh_failed: walk.mp4 arrived incomplete (404)"))
      << rig.errors[0];
  EXPECT_FALSE(fs::exists(rig.canvas() / "release.json"));
  EXPECT_EQ(rig.player->refresh_due(), rig.clock.now() + 3600);  // something plays
  EXPECT_NE(server.log().find("/media/walk.mp4?sig=1"), std::string::npos);

  // The walk cannot be had: the engine goes without it.
  rig.player->input(engine::FireTrigger{"wave"});
  ASSERT_TRUE(rig.play_until([&] { return rig.errors.size() == 2; }, 3));
  EXPECT_EQ(rig.errors[1], "clip_failed: go");
  rig.player->input(engine::Pose{"sit"});
  clip(half_second, "walk.mp4");
  rig.play(1.5);
  const std::uint64_t before = rig.player->now_ms();
  const std::size_t shown_before = rig.shown.size();
  // An hour on, the character paused all the while (its clock stood).
  rig.player->set_paused_quiet(true);
  rig.player->update_pause();
  ASSERT_TRUE(rig.player->refresh_due());
  rig.clock.set(rig.player->refresh_due().value_or(0));
  ASSERT_TRUE(rig.run_until(
      [&] { return !rig.player->refreshing() && fs::exists(rig.canvas() / "release.json"); }));
  rig.player->set_paused_quiet(false);
  rig.player->update_pause();
  EXPECT_EQ(rig.errors.size(), 2U) << rig.errors.back();
  EXPECT_FALSE(rig.player->staged_delivery());
  const auto kept = player::load_kept_release(rig.canvas());
  if (!kept) {
    FAIL() << "nothing kept";
  }
  EXPECT_EQ(kept->release_id, "r1");
  // Still the same engine: its clock went on, nothing restarted it.
  rig.play(0.5);
  EXPECT_GT(rig.player->now_ms(), before);
  for (std::size_t i = shown_before; i < rig.shown.size(); ++i)
    EXPECT_EQ(rig.shown[i], "sit-idle");
  // The retried clip is usable again: the engine takes the walk.
  rig.player->input(engine::FireTrigger{"wave"});
  ASSERT_TRUE(rig.play_until([&] { return rig.shown.back() == "go"; }, 3));
  EXPECT_EQ(rig.errors.size(), 2U) << rig.errors.back();
}

// On a first run the walk's file comes late: the engine gives the clip up
// after its 10 s. Once the file is kept, entering the node again checks it,
// finds it, and the walk plays; nothing waits for the hourly check.
TEST_F(Refresh, AClipWhoseFileCameLatePlaysOnceItIsKept) {
  clip(one_second, "idle.mp4");
  clip(half_second, "walk.mp4");
  write("delivery.json", walk_on_wave());
  CanvasServer server(character_, server_args({"--fault-file", "walk.mp4", "--delay", "5"}));
  ASSERT_TRUE(server.running());
  Rig rig(server, base_);
  rig.player->mark_shell_started();
  ASSERT_TRUE(rig.run_until([&] { return rig.player->current_slot().has_value(); }));

  const auto asked_for_walk = [&] {
    return rig.player->slot(0).clip == "go" || rig.player->slot(1).clip == "go";
  };
  rig.player->input(engine::FireTrigger{"wave"});
  ASSERT_TRUE(rig.play_until(asked_for_walk, 3));
  rig.clock.add(10.1);  // the file is still on its way
  ASSERT_TRUE(rig.run_until(
      [&] { return std::ranges::find(rig.errors, "clip_timeout: go") != rig.errors.end(); }));
  EXPECT_EQ(std::ranges::count(rig.shown, "go"), 0);

  ASSERT_TRUE(rig.run_until(
      [&] { return !rig.player->refreshing() && fs::exists(rig.canvas() / "release.json"); }));
  rig.player->input(engine::Pose{"sit"});
  rig.play(0.1);
  rig.player->input(engine::FireTrigger{"wave"});
  ASSERT_TRUE(rig.play_until([&] { return !rig.shown.empty() && rig.shown.back() == "go"; }, 3));
  EXPECT_EQ(std::ranges::count(rig.errors, "clip_failed: go"), 0);
}

// A new release is kept whole, then staged; it waits while the character is
// away from its initial node and replaces the playing one exactly at the
// repetition of the initial node's idle loop, whose sound is dropped with it.
TEST_F(Refresh, NewReleaseIsKeptThenAppliedAtTheIdleRepetition) {
  clip(one_second, "idle.mp4");
  clip(half_second, "walk.mp4");
  clip(half_second, "idle2.mp4");
  fs::copy_file(fs::path(SOUND_DATA) / "effect.wav", character_ / "beep.wav");
  write("delivery.json", delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1,
                                              R"(,"sound":{"url":"beep.wav","loop":false})"),
                                         loop("walk-idle", "walk", "walk.mp4", 0.5)}));
  write("delivery-next.json", delivery("r2", {loop("sit-idle-2", "sit", "idle2.mp4", 0.5),
                                              loop("walk-idle", "walk", "walk.mp4", 0.5)}));
  CanvasServer server(character_, server_args({"--change-release-after", "1"}));
  ASSERT_TRUE(server.running());
  keep_first(server);
  Rig rig(server, base_, true);
  ASSERT_TRUE(rig.begin_away_until_staged()) << (rig.errors.empty() ? "" : rig.errors.front());
  // Staged only once every file is kept and release.json names the new one.
  const auto kept = player::load_kept_release(rig.canvas());
  if (!kept) {
    FAIL() << "nothing kept";
  }
  EXPECT_EQ(kept->release_id, "r1-next");
  EXPECT_EQ(rig.player->refresh_due(), rig.clock.now() + 3600);

  rig.play(2);  // walking on: the staged release waits
  EXPECT_TRUE(rig.player->staged_delivery());
  ASSERT_FALSE(rig.shown.empty());
  EXPECT_EQ(rig.shown.back(), "walk-idle");

  rig.shown.clear();
  rig.player->input(engine::Pose{"sit"});
  ASSERT_TRUE(rig.play_until(
      [&] { return std::ranges::find(rig.shown, "sit-idle-2") != rig.shown.end(); }, 5));
  EXPECT_FALSE(rig.player->staged_delivery());
  // sit-idle played once to its end, then the new release's loop came in
  // place of its repetition.
  EXPECT_EQ(rig.shown, (std::vector<std::string>{"sit-idle", "sit-idle-2"}));
  EXPECT_LT(rig.player->now_ms(), 100U);  // the new engine's clock
  // One beep for each time sit-idle was shown: the held repetition's went
  // with the old release.
  const auto beeps = static_cast<std::size_t>(std::ranges::count(rig.shown, "sit-idle"));
  EXPECT_EQ(rig.one_shot_sounds(), beeps + 1);  // and one for the first sit-idle at start
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

// A pose at the initial node while its idle loop plays switches releases
// in the middle of the clip: the old clip's picture runs on until the new
// release's first clip takes over, and its own sound runs exactly as long.
TEST_F(Refresh, ASwitchInTheMiddleOfAClipStopsItsSoundWithItsPicture) {
  clip(one_second, "idle.mp4");  // with a sound track
  clip(half_second, "walk.mp4");
  clip(half_second, "idle2.mp4");  // without
  write("delivery.json",
        delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1, R"(,"hasAudio":true)"),
                        loop("walk-idle", "walk", "walk.mp4", 0.5)}));
  write("delivery-next.json", delivery("r2", {loop("sit-idle-2", "sit", "idle2.mp4", 0.5),
                                              loop("walk-idle", "walk", "walk.mp4", 0.5)}));
  CanvasServer server(character_, server_args({"--change-release-after", "1"}));
  ASSERT_TRUE(server.running());
  keep_first(server);
  Rig rig(server, base_, true);
  ASSERT_TRUE(rig.begin_away_until_staged());
  rig.player->input(engine::Pose{"sit"});
  ASSERT_TRUE(
      rig.play_until([&] { return !rig.shown.empty() && rig.shown.back() == "sit-idle"; }, 5));
  rig.play(0.3);
  const std::optional<int> on_screen = rig.player->current_slot();
  ASSERT_TRUE(on_screen);
  const int old_slot = on_screen.value_or(0);
  ASSERT_TRUE(rig.player->slot(old_slot).playing);
  ASSERT_EQ(rig.mixer->voice_count(), 1U);  // the clip's sound

  rig.player->input(engine::Pose{"sit"});
  EXPECT_FALSE(rig.player->staged_delivery());
  const auto sound_follows_picture = [&] {
    const bool moving =
        rig.player->slot(old_slot).playing && rig.player->current_slot() == old_slot;
    EXPECT_EQ(rig.mixer->voice_count(), moving ? 1U : 0U) << rig.player->slot(old_slot).position_ms;
    return rig.shown.back() == "sit-idle-2";
  };
  ASSERT_TRUE(rig.play_until(sound_follows_picture, 2));
  EXPECT_NE(rig.player->current_slot(), old_slot);
  EXPECT_FALSE(rig.player->slot(old_slot).playing);
  rig.play(1);
  EXPECT_EQ(rig.mixer->voice_count(), 0U);
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

// Before begin there is nothing to wait for: the new release goes in at
// once, and the first picture is already its own.
TEST_F(Refresh, NewReleaseBeforeBeginIsAppliedAtOnce) {
  clip(one_second, "idle.mp4");
  clip(half_second, "idle2.mp4");
  write("delivery.json", delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1)}));
  write("delivery-next.json", delivery("r2", {loop("sit-idle-2", "sit", "idle2.mp4", 0.5)}));
  CanvasServer server(character_, server_args({"--change-release-after", "1"}));
  ASSERT_TRUE(server.running());
  keep_first(server);
  Rig rig(server, base_);
  rig.load_kept();
  ASSERT_TRUE(rig.run_until(
      [&] { return !rig.player->refreshing() && rig.player->refresh_due().has_value(); }));
  EXPECT_FALSE(rig.player->staged_delivery());
  rig.player->mark_shell_started();
  ASSERT_TRUE(rig.run_until([&] { return !rig.shown.empty(); }));
  EXPECT_EQ(rig.shown, std::vector<std::string>{"sit-idle-2"});
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

// A check that answers the playing release again withdraws the staged one:
// the character comes back to its idle loop and stays on the old release.
TEST_F(Refresh, AWithdrawnReleaseIsNeverApplied) {
  clip(one_second, "idle.mp4");
  clip(half_second, "walk.mp4");
  clip(half_second, "idle2.mp4");
  write("delivery.json", delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1),
                                         loop("walk-idle", "walk", "walk.mp4", 0.5)}));
  write("delivery-next.json", delivery("r2", {loop("sit-idle-2", "sit", "idle2.mp4", 0.5),
                                              loop("walk-idle", "walk", "walk.mp4", 0.5)}));
  std::optional<CanvasServer> server(std::in_place, character_,
                                     server_args({"--change-release-after", "1"}));
  ASSERT_TRUE(server->running());
  const std::string port = server->base().substr(server->base().rfind(':') + 1);
  keep_first(*server);
  Rig rig(*server, base_);
  ASSERT_TRUE(rig.begin_away_until_staged());

  // The maker takes the new release back: the server answers the first again.
  server.reset();
  server.emplace(character_, server_args({"--port", port}));
  ASSERT_TRUE(server->running());
  rig.player->set_paused_quiet(true);
  rig.player->update_pause();
  ASSERT_TRUE(rig.player->refresh_due());
  rig.clock.set(rig.player->refresh_due().value_or(0));
  const std::optional<double> due = rig.player->refresh_due();
  ASSERT_TRUE(
      rig.run_until([&] { return !rig.player->refreshing() && rig.player->refresh_due() != due; }));
  EXPECT_FALSE(rig.player->staged_delivery());
  rig.player->set_paused_quiet(false);
  rig.player->update_pause();

  rig.shown.clear();
  rig.player->input(engine::Pose{"sit"});
  rig.play(3);
  ASSERT_GE(rig.shown.size(), 3U);
  for (const std::string& name : rig.shown)
    EXPECT_EQ(name, "sit-idle");
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
  const auto kept = player::load_kept_release(rig.canvas());
  if (!kept) {
    FAIL() << "nothing kept";
  }
  EXPECT_EQ(kept->release_id, "r1");
}

// A new release the engine refuses, and one whose files cannot all be
// kept: either is reported, and the playing release stays on screen and in
// the store.
TEST_F(Refresh, AFailedNewReleaseLeavesTheOldOnePlayingAndKept) {
  struct Case {
    const char* why;
    std::vector<std::string> next_edges;
    std::vector<std::string> switches;
    std::string error;
    bool new_file_kept;
  };
  const Case cases[] = {
      {"refused by the engine",
       {loop("sit-idle-2", "sit", "new.mp4", 0.5),
        R"({"id":"away","source":"sit","target":"nowhere","isLoop":false,"duration":0.5,)"
        R"("videos":{"av1":"new.mp4"}})"},
       {},
       "invalid_graph",
       false},
      {"a file that cannot be kept",
       {loop("sit-idle-2", "sit", "new.mp4", 0.5), loop("sit-idle-3", "sit", "new2.mp4", 0.5)},
       {"--fault-file", "new2.mp4", "--media-status", "500"},
       "refresh_failed: new2.mp4 arrived incomplete (500)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    pondel_test::TempDir fresh;  // a server and a store of its own
    character_ = fresh.path() / "character";
    base_ = fresh.path() / "base";
    fs::create_directories(character_);
    clip(one_second, "idle.mp4");
    clip(half_second, "new.mp4");
    clip(half_second, "new2.mp4");
    write("delivery.json", delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1)}));
    write("delivery-next.json", delivery("r2", c.next_edges));
    std::vector<std::string> switches = {"--change-release-after", "1"};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    CanvasServer server(character_, server_args(switches));
    ASSERT_TRUE(server.running());
    keep_first(server);
    Rig rig(server, base_);
    rig.load_kept();
    rig.player->mark_shell_started();
    ASSERT_TRUE(rig.run_until([&] { return !rig.errors.empty() && !rig.player->refreshing(); }));
    EXPECT_TRUE(rig.errors[0].starts_with(c.error)) << rig.errors[0];
    EXPECT_EQ(rig.errors.size(), 1U);
    EXPECT_EQ(rig.player->refresh_due(), rig.clock.now() + 3600);
    EXPECT_FALSE(rig.player->staged_delivery());
    rig.play(2.5);
    EXPECT_EQ(rig.shown, (std::vector<std::string>{"sit-idle", "sit-idle", "sit-idle"}));
    const auto kept = player::load_kept_release(rig.canvas());
    if (!kept) {
      FAIL() << "nothing kept";
    }
    EXPECT_EQ(kept->release_id, "r1");
    // Files kept before the failure stay for the next attempt.
    EXPECT_EQ(player::is_kept(player::files_folder(rig.canvas()), server.media("new.mp4")),
              c.new_file_kept);
  }
}

class Start : public Refresh {
 protected:
  player::OpenSettings settings(const std::string& api_base) {
    player::OpenSettings s;
    s.canvas = {"", "", ""};  // a build without settings: the environment gives them
    s.environment = [api_base](std::string_view name) -> std::optional<std::string> {
      if (name == "APP_API_BASE") return api_base;
      if (name == "APP_KEY") return std::string(key);
      if (name == "APP_CANVAS_ID") return std::string("c1");
      return std::nullopt;
    };
    s.base = base_;
    s.width = 200;
    s.height = 200;
    s.audio_output = false;
    s.clock = &clock_;
    s.wake = wakes_.hook();
    return s;
  }

  template <class Pred>
  bool run_until(Player& p, Pred done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t seen = wakes_.count();
      p.pump();
      p.advance_slots();
      p.refresh_step();
      for (player::PlayerReport& r : p.take_reports()) {
        if (const auto* e = std::get_if<player::Error>(&r)) errors_.push_back(e->code);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      wakes_.wait_past(seen, 100ms);
    }
  }

  TestClock clock_;
  Wakes wakes_;
  std::vector<std::string> errors_;
};

// No network and nothing kept (or a kept release with a file gone): nothing
// to draw, and the character plays as soon as a check brings its release.
TEST_F(Start, WithNothingPlayableItPlaysWhenTheReleaseArrives) {
  for (const bool kept_one_file_short : {false, true}) {
    SCOPED_TRACE(kept_one_file_short);
    pondel_test::TempDir fresh;
    character_ = fresh.path() / "character";
    base_ = fresh.path() / "base";
    fs::create_directories(character_);
    errors_.clear();
    clip(one_second, "idle.mp4");
    clip(half_second, "walk.mp4");
    write("delivery.json", delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1),
                                           loop("walk-idle", "walk", "walk.mp4", 0.5)}));
    std::optional<CanvasServer> server(std::in_place, character_, server_args({}));
    ASSERT_TRUE(server->running());
    const std::string port = server->base().substr(server->base().rfind(':') + 1);
    if (kept_one_file_short) {
      keep_first(*server);
      const fs::path canvas =
          player::canvas_folder(base_, player::canvas_url({server->base() + "/v1", key, "c1"}));
      ASSERT_TRUE(
          fs::remove(player::files_folder(canvas) / player::file_name(server->media("walk.mp4"))));
    }
    const std::string api_base = server->base() + "/v1";
    server.reset();  // the network is gone

    Player p = player::open_player(settings(api_base));
    EXPECT_FALSE(p.playable());
    p.mark_shell_started();
    ASSERT_TRUE(run_until(p, [&] { return !errors_.empty() && !p.refreshing(); }));
    EXPECT_EQ(errors_, std::vector<std::string>{"refresh_failed"});
    EXPECT_EQ(p.picture(), nullptr);
    EXPECT_EQ(p.refresh_due(), clock_.now() + 30);

    server.emplace(character_, server_args({"--port", port}));
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(p.refresh_due());
    clock_.set(p.refresh_due().value_or(0));
    ASSERT_TRUE(run_until(p, [&] { return p.current_slot().has_value(); }));
    EXPECT_TRUE(p.begun());
    ASSERT_NE(p.picture(), nullptr);
    EXPECT_EQ(p.slot(*p.current_slot()).clip, "sit-idle");
    // And it is kept in the background.
    ASSERT_TRUE(run_until(p, [&] { return !p.refreshing(); }));
    EXPECT_EQ(errors_, std::vector<std::string>{"refresh_failed"});
    const fs::path canvas = player::canvas_folder(base_, player::canvas_url({api_base, key, "c1"}));
    EXPECT_TRUE(player::load_kept_release(canvas));
  }
}

// Closing does not wait for a check or a keep job whose server holds its
// answer back (for longer than the server lives): the transfer is aborted
// and the thread joined.
TEST_F(Start, CloseAbortsATransferInFlight) {
  clip(one_second, "idle.mp4");
  write("delivery.json", delivery("r1", {loop("sit-idle", "sit", "idle.mp4", 1)}));
  struct Case {
    const char* why;
    std::vector<std::string> switches;
    std::string request;
  };
  const Case cases[] = {
      {"the check", {"--delivery-delay", "120"}, "/delivery"},
      {"the keep job", {"--fault-file", "idle.mp4", "--delay", "120"}, "/media/idle.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    pondel_test::TempDir fresh;
    base_ = fresh.path() / "base";
    CanvasServer server(character_, server_args(c.switches));
    ASSERT_TRUE(server.running());
    Player p = player::open_player(settings(server.base() + "/v1"));
    p.mark_shell_started();
    ASSERT_TRUE(run_until(p, [&] { return server.log().find(c.request) != std::string::npos; }));
    EXPECT_TRUE(p.refreshing());
    const auto start = std::chrono::steady_clock::now();
    p.close();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty(std::string("close_ms_") + (c.request == "/delivery" ? "check" : "keep"),
                   static_cast<int>(took.count()));
    EXPECT_FALSE(p.refreshing());
    p.refresh_step();
    EXPECT_TRUE(p.take_reports().empty());
  }
}

}  // namespace
