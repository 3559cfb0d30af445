// Opening the player from the kept store, and the check schedule with no
// network, on a test clock. Needs no server, so it also runs under Wine.
#include "player/open.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "platform/files.hpp"
#include "player/install_id.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"
#include "player/release.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path data_dir = MEDIA_DATA;

class TestClock final : public platform::Clock {
 public:
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }

 private:
  std::atomic<double> t_{100.0};
};

// Counts the workers' wake-ups so a test sleeps until there is news.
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

const char* const api_base = "http://127.0.0.1:9/v1";  // nothing listens there

std::string delivery(const std::string& idle_url, const std::string& still_url) {
  return R"({"deliverySchemaVersion":1,"release":{"id":"r1"},"runtimeGraph":{)"
         R"("runtimeGraphSchemaVersion":1,"initialNode":"sit","inputs":[],)"
         R"("nodes":[{"id":"sit","transparentThumbnailUrl":")" +
         still_url +
         R"("}],"edges":[{"id":"sit-idle","source":"sit","target":"sit","isLoop":true,)"
         R"("duration":1,"videos":{"av1":")" +
         idle_url + R"("}}]}})";
}

class Open : public ::testing::Test {
 protected:
  player::OpenSettings settings(const std::map<std::string, std::string>& environment = {}) {
    player::OpenSettings s;
    s.canvas = {api_base, "key", "c1"};
    s.environment = [environment](std::string_view name) -> std::optional<std::string> {
      const auto found = environment.find(std::string(name));
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    s.base = dir_.path();
    s.width = 200;
    s.height = 200;
    s.audio_output = false;
    s.clock = &clock_;
    s.wake = wakes_.hook();
    return s;
  }

  // A kept release of the canvas as keeping leaves it: release.json, and the
  // media its delivery names under their kept names (all of them, or all
  // but `leave_out`).
  void keep(const std::string& canvas_id, const std::string& leave_out = "") {
    const fs::path canvas =
        player::canvas_folder(dir_.path(), player::canvas_url({api_base, "key", canvas_id}));
    const fs::path files = player::files_folder(canvas);
    fs::create_directories(files);
    const std::string idle = "https://cdn.example/m/idle.mp4?sig=1";
    const std::string still = "https://cdn.example/m/sit.png?sig=1";
    const auto parsed = json::parse(delivery(idle, still));
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(platform::write_file_atomically(canvas / "release.json",
                                                player::release_json_text(*parsed, "r1", 1)));
    if (leave_out != "idle")
      fs::copy_file(data_dir / "clip-200x400-sound.mp4", files / player::file_name(idle));
    if (leave_out != "still")
      fs::copy_file(data_dir / "still-4x4.png", files / player::file_name(still));
  }

  fs::path canvas_folder(const std::string& canvas_id) const {
    return player::canvas_folder(dir_.path(), player::canvas_url({api_base, "key", canvas_id}));
  }

  // The shell's frames until `done`, sleeping on wake-ups in between.
  template <class Pred>
  bool run_until(player::Player& p, Pred done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t seen = wakes_.count();
      p.pump();
      p.advance_slots();
      p.refresh_step();
      auto made = p.take_reports();
      reports_.insert(reports_.end(), made.begin(), made.end());
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      wakes_.wait_past(seen, 200ms);
    }
  }

  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const player::PlayerReport& r : std::exchange(reports_, {})) {
      if (const auto* e = std::get_if<player::Error>(&r)) out.push_back(e->code);
    }
    return out;
  }

  pondel_test::TempDir dir_;
  TestClock clock_;
  Wakes wakes_;
  std::vector<player::PlayerReport> reports_;
};

TEST_F(Open, SettlesTheEnvironmentOverTheConfiguration) {
  struct Case {
    const char* why;
    std::map<std::string, std::string> environment;
    player::CanvasSettings canvas;
    bool checks;
  };
  const Case cases[] = {
      {"the configuration", {}, {api_base, "key", "c1"}, true},
      {"every variable",
       {{"APP_API_BASE", "http://h/v1"}, {"APP_KEY", "k2"}, {"APP_CANVAS_ID", "c2"}},
       {"http://h/v1", "k2", "c2"},
       true},
      {"an empty key", {{"APP_KEY", ""}}, {api_base, "", "c1"}, false},
      {"no API base", {{"APP_API_BASE", ""}}, {"", "key", "c1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const player::OpenedConfig config = player::settle_open_config(settings(c.environment));
    EXPECT_EQ(config.canvas.api_base, c.canvas.api_base);
    EXPECT_EQ(config.canvas.app_key, c.canvas.app_key);
    EXPECT_EQ(config.canvas.canvas_id, c.canvas.canvas_id);
    EXPECT_EQ(config.canvas_url,
              c.canvas.api_base + "/canvases/" + c.canvas.canvas_id + "/delivery");
    EXPECT_EQ(config.canvas_folder, player::canvas_folder(dir_.path(), config.canvas_url));
    ASSERT_EQ(config.fetch.has_value(), c.checks);
    if (config.fetch) {
      EXPECT_EQ(config.fetch->canvas_url, config.canvas_url);
      EXPECT_EQ(config.fetch->app_key, c.canvas.app_key);
      EXPECT_EQ(config.fetch->target, "windows");
      EXPECT_TRUE(player::well_formed_install_id(config.fetch->install_id));
    }
  }
}

// The kept release plays from the first frame without the network, and
// APP_CANVAS_ID picks which canvas folder is read.
TEST_F(Open, PlaysTheKeptReleaseOfTheSettledCanvas) {
  keep("c2");
  {
    player::Player p = player::open_player(settings());
    EXPECT_FALSE(p.playable());  // c1 has nothing kept
  }
  player::Player p = player::open_player(settings({{"APP_CANVAS_ID", "c2"}}));
  ASSERT_TRUE(p.playable());
  p.mark_shell_started();
  ASSERT_TRUE(run_until(p, [&] { return p.current_slot().has_value(); }));
  EXPECT_TRUE(p.begun());
  ASSERT_NE(p.picture(), nullptr);
  EXPECT_EQ(p.picture()->width, 200U);
  // The check fails (nothing listens); the kept release keeps playing.
  ASSERT_TRUE(run_until(p, [&] { return p.refresh_due().has_value(); }));
  EXPECT_EQ(errors(), std::vector<std::string>{"refresh_failed"});
  EXPECT_EQ(p.refresh_due(), clock_.now() + 3600);
  EXPECT_TRUE(p.playable());
}

// One file missing: the release is not loaded, but its files stay until a
// later start prunes against a release.json that no longer names them.
TEST_F(Open, AReleaseMissingAFileIsNotLoaded) {
  keep("c1", "still");
  const fs::path files = player::files_folder(canvas_folder("c1"));
  const std::set<std::string> before = pondel_test::names(files);
  ASSERT_EQ(before.size(), 1U);
  pondel_test::write(files / "leftover.part", "x");
  player::Player p = player::open_player(settings());
  EXPECT_FALSE(p.playable());
  EXPECT_EQ(pondel_test::names(files), before);  // the .part went, the kept clip stayed
  p.mark_shell_started();
  EXPECT_EQ(p.picture(), nullptr);
}

// Nothing kept and no network: nothing to draw, and the checks come again
// after 30, 60, 120 ... seconds, at most hourly.
TEST_F(Open, WithoutNetworkOrReleaseRetriesDoubling) {
  player::Player p = player::open_player(settings());
  p.mark_shell_started();
  std::vector<double> waits;
  for (int attempt = 0; attempt < 9; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(run_until(p, [&] { return p.refreshing(); }));
    ASSERT_TRUE(run_until(p, [&] { return !p.refreshing(); }));
    EXPECT_EQ(errors(), std::vector<std::string>{"refresh_failed"});
    EXPECT_EQ(p.picture(), nullptr);
    EXPECT_FALSE(p.playable());
    const std::optional<double> due = p.refresh_due();
    if (!due) {
      FAIL() << "no check due";
    }
    waits.push_back(*due - clock_.now());
    // Not a moment early.
    clock_.set(*due - 0.001);
    p.refresh_step();
    EXPECT_FALSE(p.refreshing());
    clock_.set(*due);
  }
  EXPECT_EQ(waits, (std::vector<double>{30, 60, 120, 240, 480, 960, 1920, 3600, 3600}));
}

}  // namespace
