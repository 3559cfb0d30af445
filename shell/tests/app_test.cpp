// The app state with real parts: the demo character's clips on the real
// player (decoding threads, file loader, engine), analytics sent to the real
// loopback canvas server, settings on a temporary folder; a test clock, and
// a recording host in place of the window system.
#include "shell/app.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/wake_counter.hpp"
#include "canvas_server.hpp"
#include "counting_allocator.hpp"
#include "player/kept.hpp"
#include "player/open.hpp"
#include "player/player.hpp"
#include "shell/crash.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "temp_dir.hpp"

// Allocations on the thread that sets `counting_here`: the loop's own turns,
// not the decoders' or the loaders' work.
namespace {
thread_local bool counting_here = false;
bool on_counted_thread() {
  return counting_here;
}
}  // namespace

namespace shell {
void PrintTo(const Rect& r, std::ostream* out) {
  *out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace shell

namespace {

namespace fs = std::filesystem;
using pondel_test::CanvasServer;
using pondel_test::TempDir;
using shell::AppState;
using shell::Monitor;
using shell::Rect;
using shell::ScreenPoint;

const fs::path demo = DEMO_CHARACTER;
constexpr const char* key = "phc_TestProjectKey0123456789";
constexpr double start = 100.0;
const std::string display1 = R"(\\.\DISPLAY1)";
const std::string display2 = R"(\\.\DISPLAY2)";

class TestClock final : public platform::Clock {
 public:
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }

 private:
  std::atomic<double> t_{start};
};

// The window system as the app state sees it: one window whose rectangle
// follows the moves and the presented pictures, and a line per call.
class RecordingHost final : public shell::AppHost {
 public:
  std::vector<Monitor> monitors() override { return screens; }
  Rect window_rect() override { return window; }
  void move_window(shell::Point origin) override {
    const std::int32_t w = window.right - window.left;
    const std::int32_t h = window.bottom - window.top;
    window = {origin.x, origin.y, origin.x + w, origin.y + h};
    calls.push_back("move " + std::to_string(origin.x) + " " + std::to_string(origin.y));
  }
  void show_window() override { calls.emplace_back("show"); }
  void raise_window() override { calls.emplace_back("raise"); }
  void track_leave() override { calls.emplace_back("track"); }
  bool cursor_over_window() override { return cursor_over; }
  std::expected<void, std::string> present(const media::FrameBuffer* picture) override {
    if (picture == nullptr) {
      calls.emplace_back("clear");
      return {};
    }
    ++presents;
    last_width = picture->width;
    window.right = window.left + static_cast<std::int32_t>(picture->width);
    window.bottom = window.top + static_cast<std::int32_t>(picture->height);
    seen = std::any_of(picture->pixels.begin(), picture->pixels.end(),
                       [](std::uint8_t b) { return b != 0; });
    if (present_error) return std::unexpected(*present_error);
    return {};
  }
  void destroy_window() override { calls.emplace_back("destroy"); }
  bool full_screen_game() override { return game; }
  bool battery_saver() override { return saver; }
  void register_display_notification() override { calls.emplace_back("display registration"); }
  void add_tray_icon() override { calls.emplace_back("tray add"); }
  void remove_tray_icon() override { calls.emplace_back("tray remove"); }

  // The calls since the last take, the pictures left out.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
  bool called(const std::string& line) const {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }

  std::vector<Monitor> screens{
      {display1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
      {display2, {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 144, false}};
  Rect window;
  std::vector<std::string> calls;
  bool cursor_over = true;
  bool game = false;
  bool saver = false;
  int presents = 0;
  std::uint32_t last_width = 0;
  bool seen = false;  // the last picture had pixels that are not transparent
  std::optional<std::string> present_error;
};

class RecordingUpdater final : public shell::AppUpdater {
 public:
  void step(double /*now*/, shell::CommandQueue& commands) override {
    ++steps;
    if (push_apply) commands.push(shell::ShellCommand::apply_update());
  }
  std::optional<double> next_due() const override { return due; }
  void at_quit(std::string_view reason) override { quit_reasons->emplace_back(reason); }

  int steps = 0;
  bool push_apply = false;
  std::optional<double> due;
  std::shared_ptr<std::vector<std::string>> quit_reasons =
      std::make_shared<std::vector<std::string>>();
};

// The demo character's delivery with its media copied flat into the kept
// store's files folder, which is where a local reference must lie.
std::string kept_demo_delivery(const fs::path& files) {
  fs::create_directories(files);
  std::string text = pondel_test::read(demo / "delivery.json");
  for (const char* folder : {"clips", "sounds", "stills"}) {
    if (!fs::exists(demo / folder)) continue;
    for (const auto& entry : fs::directory_iterator(demo / folder)) {
      fs::copy_file(entry.path(), files / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
    const std::string from = std::string("\"") + folder + "/";
    const std::string to = "\"" + files.generic_string() + "/";
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

shell::Character demo_character() {
  auto character = shell::read_character(pondel_test::read(demo / "character.json"));
  EXPECT_TRUE(character) << character.error().message;
  return character ? *character : shell::Character{};
}

// A run of the app: a fresh player on the demo character, analytics to the
// canvas server (sent only when flushed), the settings file in a folder of
// its own that later runs share.
class AppRun {
 public:
  struct Options {
    shell::Settings settings;
    bool installed_launch = false;
    const CanvasServer* server = nullptr;
    std::unique_ptr<RecordingUpdater> updater;
    std::optional<fs::path> settings_path;  // else settings.json in the run's folder
    std::optional<std::vector<double>> idle_every_seconds;  // else the character's
    bool settings_unreadable = false;
    std::optional<shell::Crash> unreported_crash;
    fs::path crash_path;
  };

  AppRun(const fs::path& folder, Options options) : folder_(folder) {
    shell::AppConfig config;
    config.character = demo_character();
    if (options.idle_every_seconds)
      config.character.idle_every_seconds = options.idle_every_seconds;
    config.settings = std::move(options.settings);
    config.settings_path = options.settings_path.value_or(folder / "settings.json");
    config.executable_path = R"(C:\Users\u\AppData\Local\Programs\Tovi\Tovi.exe)";
    config.installed_launch = options.installed_launch;
    config.log_reports = true;
    config.controller_seed = 0x1234'5678'9abc'def1;
    config.settings_unreadable = options.settings_unreadable;
    config.unreported_crash = std::move(options.unreported_crash);
    config.crash_path = std::move(options.crash_path);
    std::unique_ptr<shell::Analytics> analytics;
    if (options.server != nullptr) {
      shell::AnalyticsConfig ac;
      ac.ingest_url = options.server->base();
      ac.project_key = key;
      ac.gather = std::chrono::hours(1);  // only flushes send
      ac.retry = std::chrono::hours(1);
      ac.unix_ms = [] { return std::int64_t{1'709'210'096'789}; };
      analytics = std::make_unique<shell::Analytics>(
          std::move(ac), shell::SessionFacts{"tovi", "canvas-1", "0.2.2", "9", "device-1", true},
          start);
      analytics_sender = analytics.get();
    }
    if (options.updater) quit_reasons = options.updater->quit_reasons;
    app = std::make_unique<AppState>(std::move(config), host, std::move(analytics),
                                     std::move(options.updater),
                                     shell::AppLinks{notices, commands, rescue});
    const shell::Placement placement = app->placement();
    host.window = shell::square_at(placement.origin, placement.side);
    app->window_created(placement);
  }
  ~AppRun() { app.reset(); }
  AppRun(const AppRun&) = delete;
  AppRun& operator=(const AppRun&) = delete;

  // `auto_play`: the delivery's own autoPlay, which the desktop overrides.
  void open_player(bool auto_play = true) {
    const fs::path canvas = folder_ / "canvas";
    std::string delivery = kept_demo_delivery(canvas / "files");
    if (!auto_play) {
      constexpr std::string_view on = "\"autoPlay\": true";
      const std::size_t at = delivery.find(on);
      ASSERT_NE(at, std::string::npos);
      delivery.replace(at, on.size(), "\"autoPlay\": false");
    }
    store_ = std::make_shared<player::KeptStore>(canvas, nullptr);
    player::PlayerSetup setup;
    setup.clock = &clock;
    setup.store = store_;
    const auto side = static_cast<std::uint32_t>(shell::pixel_size(200, app->scale()));
    setup.width = side;
    setup.height = side;
    setup.wake = waker.hook();
    auto made = std::make_unique<player::Player>(std::move(setup));
    made->load_delivery(delivery);
    EXPECT_FALSE(made->load_error());
    app->attach_player(std::move(made), now);
  }

  // The player as start-up opens it, from a kept store below the run's
  // folder that holds nothing yet: its first release comes from `server`.
  void open_player_from(const CanvasServer& server) {
    player::OpenSettings settings;
    settings.canvas = {server.base() + "/v1", "test-key", "c1"};
    settings.environment = [](std::string_view) { return std::optional<std::string>(); };
    settings.base = folder_ / "local";
    const auto side = static_cast<std::uint32_t>(shell::pixel_size(200, app->scale()));
    settings.width = side;
    settings.height = side;
    settings.audio_output = false;
    settings.clock = &clock;
    settings.wake = waker.hook();
    app->attach_player(std::make_unique<player::Player>(player::open_player(settings)), now);
  }

  // Ticks until `done` holds or `seconds` of the test clock passed. The
  // clock moves on by the tick's delay, but only once the decoders are as
  // far ahead as they go, so that no clip seems slow to the player.
  template <class Pred>
  bool run_until(Pred done, double seconds) {
    const double end = now + seconds;
    for (int turns = 0; turns < 200'000; ++turns) {
      clock.set(now);
      const std::size_t seen = waker.calls();
      const double delay = app->tick(now);
      if (done()) return true;
      if (now >= end) return false;
      settle(seen);
      now = std::min(end, now + std::max(delay, 0.001));
    }
    return false;
  }
  void run_for(double seconds) {
    run_until([] { return false; }, seconds);
  }

  // Made with the player.
  const shell::Controller& controller() const {
    const shell::Controller* made = app->controller();
    if (made == nullptr) std::abort();
    return *made;
  }

  // The clip on the current slot, if any.
  std::optional<std::string> current_clip() const {
    const player::Player* p = app->player();
    if (p == nullptr) return std::nullopt;
    const std::optional<int> slot = p->current_slot();
    if (!slot) return std::nullopt;
    return p->slot(*slot).clip;
  }

  shell::Settings written_settings() const {
    return shell::load_settings(folder_ / "settings.json").settings;
  }

  TestClock clock;
  base::WakeCounter waker;  // the rig sleeps on the workers' hand-overs
  RecordingHost host;
  shell::NoticeQueue notices;
  shell::CommandQueue commands;
  shell::RescueState rescue;
  std::shared_ptr<std::vector<std::string>> quit_reasons;
  double now = start;
  std::unique_ptr<AppState> app;
  shell::Analytics* analytics_sender = nullptr;  // the app's, to flush it

  // Waits (bounded) until each slot's decoder is as far ahead as it goes,
  // and for a file the loader was asked for during the tick that began at
  // `seen` wake-ups.
  void settle(std::size_t seen) {
    player::Player* p = app->player();
    if (p == nullptr) return;
    if (p->refreshing()) waker.wait_past(seen, std::chrono::milliseconds(200));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 2; ++i) {
      const player::SlotView v = p->slot(i);
      if (v.state == player::SlotView::State::opening && !v.file)
        waker.wait_past(seen, std::chrono::milliseconds(200));
      for (;;) {
        const std::size_t before = waker.calls();
        const player::SlotView now_view = p->slot(i);
        const bool decoding = now_view.file && !now_view.run_over && now_view.frames_waiting < 3 &&
                              now_view.state != player::SlotView::State::failed;
        if (!decoding || std::chrono::steady_clock::now() > deadline) break;
        waker.wait_past(before, std::chrono::milliseconds(50));
      }
    }
  }

 private:
  fs::path folder_;
  std::shared_ptr<player::KeptStore> store_;
};

// The events of every batch the server received, as "name" or "name key=value".
std::vector<json::Value> received_events(const fs::path& batch_file) {
  std::vector<json::Value> events;
  std::istringstream in(pondel_test::read(batch_file));
  for (std::string line; std::getline(in, line);) {
    auto body = json::parse(line);
    if (!body) continue;
    if (const json::Value* batch = body->find("batch")) {
      for (const json::Value& e : batch->items())
        events.push_back(e);
    }
  }
  return events;
}

std::vector<std::string> event_names(const std::vector<json::Value>& events) {
  std::vector<std::string> names;
  names.reserve(events.size());
  for (const json::Value& e : events)
    names.push_back(e.find("event")->as_string());
  return names;
}

const json::Value* property(const json::Value& event, std::string_view name) {
  return event.find("properties")->find(name);
}

const json::Value* first_event(const std::vector<json::Value>& events, std::string_view name) {
  for (const json::Value& e : events) {
    if (e.find("event")->as_string() == name) return &e;
  }
  return nullptr;
}

shell::Settings intro_seen() {
  shell::Settings settings;
  settings.intro_played = true;  // keeps the intro out of the way
  return settings;
}

AppRun::Options options_with(const CanvasServer* server, shell::Settings settings = {}) {
  AppRun::Options options;
  options.server = server;
  options.settings = std::move(settings);
  return options;
}

class App : public testing::Test {
 protected:
  void start_server() {
    server_ = std::make_unique<CanvasServer>(
        demo, std::vector<std::string>{"--batch-file", batch_file_.string()});
    ASSERT_TRUE(server_->running());
  }
  // The events the server got, waiting (bounded) until `name` is among them.
  std::vector<json::Value> events_with(std::string_view name) {
    for (int i = 0; i < 600; ++i) {
      std::vector<json::Value> events = received_events(batch_file_);
      if (first_event(events, name) != nullptr) return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return received_events(batch_file_);
  }

  TempDir work_;
  fs::path data_ = work_.path() / "data";
  fs::path batch_file_ = work_.path() / "batches";
  std::unique_ptr<CanvasServer> server_;
};

TEST_F(App, WithoutAPlayerTheTickWaitsAnHourAndTouchesNoWindow) {
  AppRun run(data_, {});
  EXPECT_EQ(run.app->tick(start), 3600.0);
  run.notices.push(shell::notice::DisplayChange{});
  EXPECT_EQ(run.app->tick(start + 1), 3600.0);
  EXPECT_EQ(run.host.take(), std::vector<std::string>{}) << "a well-visible window stays";
  EXPECT_FALSE(run.app->press({10, 10}, {0, 0}));
  EXPECT_EQ(run.rescue.phase.load(), static_cast<std::uint8_t>(shell::LoopPhase::other));
}

TEST_F(App, TheCharacterPlaysEvenWhenHerDeliveryAsksNotToAutoPlay) {
  AppRun run(data_, options_with(nullptr, intro_seen()));
  run.open_player(false);
  // Not only the warm-up's first picture: the clip goes on.
  EXPECT_TRUE(run.run_until([&] { return run.host.presents > 5; }, 5));
}

// While she plays the loop turns about 120 times a second: a turn that
// starts no clip and calls the window system for nothing but a picture
// allocates nothing (nor does the one after it, where a start's work spills).
TEST_F(App, APlainTurnOfTheLoopAllocatesNothing) {
  test_alloc::count_only(on_counted_thread);
  AppRun run(data_, options_with(nullptr, intro_seen()));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.run_for(1);
  const player::Player& p = *run.app->player();
  int plain = 0;
  int drawn = 0;
  std::string allocating;
  bool last_eventful = true;
  for (int turn = 0; turn < 600; ++turn) {
    run.clock.set(run.now);
    const std::size_t seen = run.waker.calls();
    const std::uint64_t token = p.current_token();
    const std::size_t calls = run.host.calls.size();
    const int presents = run.host.presents;
    const std::size_t before = test_alloc::count();
    counting_here = true;
    const double delay = run.app->tick(run.now);
    counting_here = false;
    const std::size_t made = test_alloc::count() - before;
    const bool eventful = p.current_token() != token || run.host.calls.size() != calls;
    if (!eventful && !last_eventful) {
      ++plain;
      if (run.host.presents != presents) ++drawn;
      if (made != 0 && allocating.size() < 200)
        allocating += " " + std::to_string(turn) + ":" + std::to_string(made);
    }
    last_eventful = eventful;
    run.settle(seen);
    run.now += std::max(delay, 0.001);
  }
  EXPECT_GT(plain, 300);
  EXPECT_GT(drawn, 50) << "turns that drew a new frame count too";
  EXPECT_EQ(allocating, "") << "plain turns that allocated (turn:count)";
}

TEST_F(App, FirstRunShowsTheCharacterPlaysTheIntroOnceAndRemembersIt) {
  start_server();
  {
    AppRun run(data_, options_with(server_.get()));
    // No saved position: the default spot of the primary monitor.
    EXPECT_EQ(run.host.window, (Rect{1680, 820, 1880, 1020}));
    run.open_player();
    EXPECT_EQ(run.host.take(), std::vector<std::string>{"show"});

    ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
    EXPECT_TRUE(run.host.seen) << "the first picture is the character, not a cleared window";
    EXPECT_EQ(run.host.last_width, 200u);
    // While a clip plays the loop turns 120 times a second.
    EXPECT_NEAR(run.app->tick(run.now), 1.0 / 120, 1e-9);

    // The intro comes 1.5 s after the first picture; once its clip shows,
    // the settings say so on disk.
    ASSERT_TRUE(run.run_until([&] { return run.current_clip() == "intro"; }, 5));
    ASSERT_TRUE(run.run_until([&] { return run.written_settings().intro_played; }, 1));
    EXPECT_FALSE(run.written_settings().first_carry_played);
    run.app->quit("quit", run.now);
  }
  const std::vector<json::Value> events = events_with("character_app_closed");
  const json::Value* shown = first_event(events, "character_app_first_displayed");
  ASSERT_NE(shown, nullptr) << "the first picture reaches analytics";

  // The next run starts with introPlayed and never fires it again.
  AppRun again(data_,
               options_with(nullptr, shell::load_settings(data_ / "settings.json").settings));
  again.open_player();
  ASSERT_TRUE(again.run_until([&] { return again.host.presents > 0; }, 5));
  again.run_for(4);
  EXPECT_EQ(again.controller().current_action(), std::nullopt);
  EXPECT_NE(again.current_clip(), "intro");
}

TEST_F(App, WithNothingKeptTheFirstReleaseComesFromTheServerAndShows) {
  start_server();
  AppRun run(data_, options_with(server_.get()));
  run.open_player_from(*server_);
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0 && run.host.seen; }, 60));
  EXPECT_EQ(run.host.last_width, 200u);
  EXPECT_NE(server_->log().find("/v1/canvases/c1/delivery"), std::string::npos);
}

TEST_F(App, ACarryHoldsTheCharacterMovesTheWindowAndSavesWhereItWasPut) {
  start_server();
  AppRun run(data_, options_with(server_.get(), intro_seen()));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.host.take();

  const Rect before = run.host.window;
  const ScreenPoint grip{before.left + 100, before.top + 100};
  ASSERT_TRUE(run.app->press(grip, {before.left, before.top}));
  // Less than 3 pixels (scale 1) is not a carry yet.
  run.app->move({grip.x + 2, grip.y}, run.now);
  EXPECT_EQ(run.host.take(), (std::vector<std::string>{"track"}));
  EXPECT_FALSE(run.controller().held());
  EXPECT_TRUE(run.controller().hovered());

  run.now += 0.5;
  run.app->move({grip.x - 300, grip.y - 200}, run.now);
  EXPECT_TRUE(run.controller().held());
  EXPECT_EQ(run.host.take(), (std::vector<std::string>{"move " + std::to_string(before.left - 300) +
                                                       " " + std::to_string(before.top - 200)}));
  EXPECT_EQ(run.app->drag_state(), shell::DragState::dragging);
  ASSERT_TRUE(run.run_until(
      [&] {
        const auto clip = run.current_clip();
        return clip == "pick-up" || clip == "held";
      },
      5))
      << "the held input reaches the engine";

  // Released off the character: the hover ends too.
  run.host.cursor_over = false;
  run.app->release(run.now);
  EXPECT_EQ(run.app->drag_state(), shell::DragState::idle);
  EXPECT_FALSE(run.controller().held());
  EXPECT_FALSE(run.controller().hovered());
  const shell::Settings saved = run.written_settings();
  EXPECT_EQ(saved.position,
            (shell::SavedPosition{display1, before.left - 300.0, before.top - 200.0}));
  // The first carry fired its action and the settings remember it.
  EXPECT_TRUE(saved.first_carry_played);
  EXPECT_EQ(run.controller().current_action(), "action::kiss");
  ASSERT_TRUE(run.run_until([&] { return run.current_clip() == "put-down-kiss"; }, 5));
  // The engine says the kiss was used: the action is over.
  ASSERT_TRUE(run.run_until([&] { return !run.controller().current_action(); }, 5));

  run.app->quit("quit", run.now);
  const std::vector<json::Value> events = events_with("character_app_closed");
  const json::Value* grab = first_event(events, "character_app_interacted");
  ASSERT_NE(grab, nullptr) << testing::PrintToString(event_names(events));
  EXPECT_EQ(property(*grab, "action")->as_string(), "grab");
  const json::Value* shown = first_event(events, "character_app_show_played");
  ASSERT_NE(shown, nullptr) << testing::PrintToString(event_names(events));
  EXPECT_EQ(property(*shown, "action")->as_string(), "kiss");
}

TEST_F(App, HoversReachTheEngineAndOnlyLongOnesReachAnalytics) {
  start_server();
  AppRun run(data_, options_with(server_.get(), intro_seen()));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.host.take();

  const Rect w = run.host.window;
  run.app->move({w.left + 20, w.top + 20}, run.now);
  run.app->left(run.now + 0.5);  // too short to count
  run.run_for(1);
  const double entered = run.now;
  run.app->move({w.left + 20, w.top + 20}, run.now);
  run.app->move({w.left + 25, w.top + 20}, run.now);
  ASSERT_TRUE(run.run_until([&] { return run.current_clip() == "hover"; }, 5))
      << "the hover input reaches the engine";
  run.run_for(1);
  run.app->left(run.now);
  EXPECT_FALSE(run.controller().hovered());
  EXPECT_EQ(run.host.take(), (std::vector<std::string>{"track", "track"}))
      << "the leave is asked for once per entry";
  const double long_hover = std::round(run.now - entered);

  run.app->quit("quit", run.now);
  const std::vector<json::Value> events = events_with("character_app_closed");
  std::vector<double> hovers;
  for (const json::Value& e : events) {
    if (e.find("event")->as_string() == "character_app_interacted") {
      EXPECT_EQ(property(e, "action")->as_string(), "hover");
      hovers.push_back(property(e, "duration_seconds")->as_number());
    }
  }
  EXPECT_EQ(hovers, std::vector<double>{long_hover});
}

TEST_F(App, IdleActionsComeFromTheDeliverysCapabilities) {
  start_server();
  AppRun::Options options = options_with(server_.get(), intro_seen());
  options.idle_every_seconds = std::vector<double>{2, 3};
  AppRun run(data_, std::move(options));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  // The delivery offers "wave" and "stroll"; the walk out is the stroll.
  ASSERT_TRUE(run.run_until(
      [&] {
        const auto clip = run.current_clip();
        return clip == "wave" || clip == "walk-out";
      },
      10))
      << "an idle action starts within the idle range";
  const std::string action = run.controller().current_action().value_or("none");
  EXPECT_TRUE(action == "action::wave" || action == "action::stroll") << action;
}

TEST_F(App, AClipThatCannotPlayIsReportedToAnalytics) {
  start_server();
  AppRun run(data_, options_with(server_.get()));
  run.open_player();
  fs::remove(data_ / "canvas" / "files" / "intro-200.mp4");
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.run_for(4);  // past the intro's time
  EXPECT_FALSE(run.written_settings().intro_played);

  run.app->quit("quit", run.now);
  const std::vector<json::Value> events = events_with("character_app_closed");
  const json::Value* error = first_event(events, "character_app_error");
  ASSERT_NE(error, nullptr) << testing::PrintToString(event_names(events));
  EXPECT_FALSE(property(*error, "error_code")->as_string().empty());
}

TEST_F(App, APressThatNeverPassesTheThresholdChangesNothing) {
  AppRun run(data_, {});
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.host.take();
  const Rect before = run.host.window;
  ASSERT_TRUE(run.app->press({before.left + 50, before.top + 50}, {before.left, before.top}));
  run.app->move({before.left + 51, before.top + 52}, run.now);
  run.app->release(run.now);
  EXPECT_EQ(run.host.take(), std::vector<std::string>{"track"});
  EXPECT_EQ(run.host.window, before);
  EXPECT_FALSE(run.controller().held());
  EXPECT_FALSE(fs::exists(data_ / "settings.json")) << "nothing to save";
}

TEST_F(App, AQuietDesktopPausesThePlayerAndTheLoopSlowsDown) {
  AppRun run(data_, options_with(nullptr, intro_seen()));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.run_for(0.5);

  struct Case {
    const char* name;
    std::vector<shell::DesktopNotice> quiet;
    std::vector<shell::DesktopNotice> back;
    bool game = false;
  };
  using namespace shell::notice;
  const Case cases[] = {
      {"lock", {SessionLocked{}}, {SessionUnlocked{}}},
      {"display off", {DisplayState{false}}, {DisplayState{true}}},
      {"sleep", {Suspend{}}, {Resume{}}},
      {"full-screen game", {ForegroundChanged{}}, {ForegroundChanged{}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run.host.game = c.game;
    for (const auto& n : c.quiet)
      run.notices.push(n);
    const double paused_delay = run.app->tick(run.now);
    EXPECT_FALSE(run.app->desktop().playing);
    EXPECT_GE(paused_delay, 0.5);
    const std::uint64_t frozen = run.app->player()->now_ms();
    run.run_for(2);
    EXPECT_EQ(run.app->player()->now_ms(), frozen) << "the player's clock stands while paused";

    run.host.game = false;
    for (const auto& n : c.back)
      run.notices.push(n);
    EXPECT_LT(run.app->tick(run.now), 0.5);
    EXPECT_TRUE(run.app->desktop().playing);
    run.run_for(0.5);
    EXPECT_GT(run.app->player()->now_ms(), frozen);
  }
  // Waking registers the display notices afresh and brings the window back.
  EXPECT_TRUE(run.host.called("display registration"));
  EXPECT_TRUE(run.host.called("show"));
  EXPECT_TRUE(run.host.called("raise")) << "a foreground change raises the character";

  // Unlocked while a game holds the front: still paused, but drawn again.
  run.host.game = true;
  run.notices.push(ForegroundChanged{});
  run.notices.push(SessionLocked{});
  run.app->tick(run.now);
  run.run_for(1);
  const int presents = run.host.presents;
  run.notices.push(SessionUnlocked{});
  run.app->tick(run.now);
  EXPECT_FALSE(run.app->desktop().playing);
  EXPECT_EQ(run.host.presents, presents + 1);

  // A second launch shows the window and proves the user is there; the
  // taskbar coming back gets the icon again.
  run.host.game = false;
  run.notices.push(DisplayState{false});
  run.notices.push(ForegroundChanged{});
  run.app->tick(run.now);
  EXPECT_FALSE(run.app->desktop().playing);
  run.host.take();
  run.notices.push(LaunchedAgain{});
  run.notices.push(TaskbarCreated{});
  run.app->tick(run.now);
  EXPECT_TRUE(run.app->desktop().playing);
  EXPECT_EQ(run.host.take(), (std::vector<std::string>{"show", "tray add"}));
}

// A click on the tray makes the taskbar the foreground window; the menu's
// timer tick must not then raise the character above the menu that opened.
TEST_F(App, NoRaiseWhileTheMenuIsOpenAndOneOnceItCloses) {
  AppRun run(data_, options_with(nullptr, intro_seen()));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  using namespace shell::notice;
  const auto raises = [&] {
    const std::vector<std::string> calls = run.host.take();
    return std::count(calls.begin(), calls.end(), "raise") +
           std::count(calls.begin(), calls.end(), "show");
  };
  raises();

  // The taskbar's notice waits when the menu is asked for: it is handled
  // before the menu exists.
  run.notices.push(ForegroundChanged{});
  run.app->menu_opening();
  EXPECT_EQ(raises(), 1);
  EXPECT_TRUE(run.notices.take_all().empty());

  // While the menu is open its timer ticks: nothing raises her or shows her.
  for (const shell::DesktopNotice& notice : std::vector<shell::DesktopNotice>{
           ForegroundChanged{}, LaunchedAgain{}, ForegroundChanged{}}) {
    run.notices.push(notice);
    run.app->tick(run.now);
  }
  run.run_for(0.2);
  EXPECT_EQ(raises(), 0);
  // Once it closes, what was held back happens once.
  run.app->menu_closed();
  EXPECT_EQ(raises(), 1);
  run.app->menu_closed();
  EXPECT_EQ(raises(), 0);

  // A menu with nothing held back closes without a raise; afterwards
  // foreground changes raise again.
  run.app->menu_opening();
  run.app->menu_closed();
  EXPECT_EQ(raises(), 0);
  run.notices.push(ForegroundChanged{});
  run.app->tick(run.now);
  EXPECT_EQ(raises(), 1);
}

TEST_F(App, TheQuietStatesAddUpAndPointerMovementProvesTheUserIsThere) {
  AppRun run(data_, {});
  using namespace shell::notice;
  // Locked while a game runs: unlocking leaves it paused until the game goes.
  run.host.game = true;
  run.app->handle_notice(ForegroundChanged{});
  run.app->handle_notice(SessionLocked{});
  run.app->handle_notice(SessionUnlocked{});
  EXPECT_FALSE(run.app->desktop().playing);
  run.host.game = false;
  run.app->handle_notice(ForegroundChanged{});
  EXPECT_TRUE(run.app->desktop().playing);

  // A missed display-on notice: a move over the character resumes.
  run.app->handle_notice(DisplayState{false});
  EXPECT_FALSE(run.app->desktop().playing);
  run.app->move({5, 5}, start);
  EXPECT_TRUE(run.app->desktop().playing);
  EXPECT_EQ(run.app->desktop(), shell::DesktopFlags{});
}

TEST_F(App, APlayerOpenedOnAQuietDesktopStartsPaused) {
  AppRun run(data_, {});
  run.app->handle_notice(shell::notice::SessionLocked{});
  run.open_player();
  const std::uint64_t frozen = run.app->player()->now_ms();
  run.run_for(2);
  EXPECT_EQ(run.app->player()->now_ms(), frozen);
}

TEST_F(App, TheQuitSequenceClosesEverythingSendsTheReasonAndWritesTheSettings) {
  start_server();
  for (const char* reason : {"quit", "update", "session_end", "reinstall", "uninstall"}) {
    SCOPED_TRACE(reason);
    fs::remove_all(data_);
    fs::remove(batch_file_);
    auto updater = std::make_unique<RecordingUpdater>();
    AppRun::Options options = options_with(server_.get());
    options.updater = std::move(updater);
    AppRun run(data_, std::move(options));
    run.open_player();
    ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
    run.app->toggle_sound();  // an absent Sound turns off
    run.app->open_at_login_changed(true);
    run.host.take();

    shell::AppSlot slot;
    slot.put(std::move(run.app));
    {
      auto in_use = slot.borrow();
      ASSERT_TRUE(in_use);
      shell::quit(slot, reason, run.now + 10, run.rescue);
      EXPECT_TRUE((*in_use)->has_player()) << "a state in use is left alone";
    }
    run.rescue.deadline_ms = 1;
    shell::quit(slot, reason, run.now + 10, run.rescue);
    EXPECT_EQ(run.rescue.deadline_ms.load(), 0u) << "the watchdog stops watching";
    EXPECT_TRUE(run.rescue.quitting.load());
    EXPECT_FALSE(slot.borrow()) << "the state is gone";
    EXPECT_EQ(run.host.take(), (std::vector<std::string>{"destroy", "tray remove"}));
    EXPECT_EQ(*run.quit_reasons, std::vector<std::string>{reason});

    const shell::Settings written = run.written_settings();
    EXPECT_EQ(written.sound, shell::Sound::off);
    const std::vector<json::Value> events = events_with("character_app_closed");
    const json::Value* closed = first_event(events, "character_app_closed");
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(property(*closed, "reason")->as_string(), reason);
    EXPECT_EQ(property(*closed, "duration_seconds")->as_number(), std::round(run.now + 10 - start));
    std::vector<std::string> changes;
    for (const json::Value& e : events) {
      if (e.find("event")->as_string() != "character_app_setting_changed") continue;
      changes.push_back(std::string(property(e, "setting")->as_string()) + " " +
                        std::string(property(e, "value")->as_string()));
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"sound off", "open_at_login on"}));
  }
}

TEST_F(App, ADpiChangeResizesThePlayerAndMovesTheWindowUnlessItIsCarried) {
  AppRun run(data_, options_with(nullptr, intro_seen()));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.host.take();

  // Carried: the size follows, the position stays the pointer's.
  const Rect w = run.host.window;
  ASSERT_TRUE(run.app->press({w.left + 10, w.top + 10}, {w.left, w.top}));
  run.app->move({w.left + 40, w.top + 10}, run.now);
  run.host.take();
  run.app->dpi_changed(192, {2000, 100, 2400, 500});
  EXPECT_EQ(run.app->scale(), 2.0);
  EXPECT_EQ(run.host.take(), std::vector<std::string>{});
  run.host.cursor_over = true;
  run.app->release(run.now);
  run.host.take();

  // A change that found the state in use arrives as a notice at the next
  // tick, after the drag ended: its rectangle was suggested mid-drag, so the
  // window grows around where it stands instead, and that is remembered.
  const Rect dropped = run.host.window;
  run.host.take();
  run.notices.push(shell::notice::DpiChanged{144, {100, 200, 400, 500}});
  run.app->tick(run.now);
  EXPECT_EQ(run.app->scale(), 1.5);
  EXPECT_FALSE(run.host.called("move 100 200"));
  const std::int32_t x = (dropped.left + dropped.right - 300) / 2;
  const std::int32_t y = (dropped.top + dropped.bottom - 300) / 2;
  EXPECT_TRUE(run.host.called("move " + std::to_string(x) + " " + std::to_string(y)))
      << testing::PrintToString(run.host.calls);
  // The next clip comes at the new size (the 400 variant scaled to 300), and
  // the saved position is where the window is.
  ASSERT_TRUE(run.run_until([&] { return run.host.last_width == 300; }, 10));
  EXPECT_EQ(run.host.window, (Rect{x, y, x + 300, y + 300}));
  EXPECT_EQ(run.written_settings().position,
            (shell::SavedPosition{display1, static_cast<double>(x), static_cast<double>(y)}));
}

TEST_F(App, AnInstalledLaunchIsCentredAndSavedAtOnce) {
  AppRun::Options options;
  options.installed_launch = true;
  AppRun run(data_, std::move(options));
  EXPECT_EQ(run.host.window, (Rect{860, 420, 1060, 620}));
  const shell::Settings saved = run.written_settings();
  EXPECT_EQ(saved.position, (shell::SavedPosition{display1, 860.0, 420.0}));
}

TEST_F(App, ASavedPositionIsUsedAndAWindowThatFellOffComesBack) {
  shell::Settings settings;
  settings.position = shell::SavedPosition{display2, 100, 50};
  AppRun run(data_, options_with(nullptr, settings));
  // The second monitor's scale is 1.5: 150, 75 pixels from its corner, 300 wide.
  EXPECT_EQ(run.host.window, (Rect{2070, 75, 2370, 375}));
  EXPECT_EQ(run.app->scale(), 1.5);

  run.host.screens.pop_back();  // the monitor went away
  run.notices.push(shell::notice::DisplayChange{});
  run.app->tick(start);
  EXPECT_EQ(run.host.take(), std::vector<std::string>{"move 1680 820"});
  EXPECT_EQ(run.written_settings().position, (shell::SavedPosition{display1, 1680.0, 820.0}));
}

TEST_F(App, FailuresToDrawAndToWriteAreLoggedAndTheRunGoesOn) {
  const fs::path log_file = work_.path() / "debug.log";
  ASSERT_TRUE(shell::debug_log().open_file(log_file));
  // A file where the settings' folder should be.
  pondel_test::write(work_.path() / "blocked", "x");
  {
    AppRun::Options options;
    options.settings_path = work_.path() / "blocked" / "data" / "settings.json";
    AppRun run(data_, std::move(options));
    run.host.present_error = "no DIB section";
    run.open_player();
    ASSERT_TRUE(run.run_until([&] { return run.host.presents > 1; }, 5))
        << "the next new picture is drawn again";
    run.app->toggle_sound();
    EXPECT_EQ(run.app->settings().sound, shell::Sound::off) << "the state keeps its values";
  }
  shell::debug_log().close_file();
  const std::string lines = pondel_test::read(log_file);
  EXPECT_NE(lines.find("[app] draw: no DIB section"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[app] settings: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("[app] clip shown idle"), std::string::npos) << "reports are logged";
}

TEST_F(App, IdleActionsThatAreOffSayWhyInTheLog) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    const char* line;  // null: idle actions are on, and nothing is said
  };
  const std::vector<Case> cases = {
      {"from 0 to 30", {0, 30}, nullptr},
      {"no time between them",
       {0, 0},
       "[app] idle actions are off: idleEverySeconds allows no time between them"},
      {"one number", {30}, "[app] idle actions are off: idleEverySeconds holds 1 numbers, not 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path log_file = work_.path() / "debug.log";
    fs::remove(log_file);
    ASSERT_TRUE(shell::debug_log().open_file(log_file));
    {
      AppRun::Options options;
      options.idle_every_seconds = c.seconds;
      AppRun run(data_, std::move(options));
      run.open_player();
    }
    shell::debug_log().close_file();
    const std::string lines = pondel_test::read(log_file);
    if (c.line == nullptr) {
      EXPECT_EQ(lines.find("idle actions are off"), std::string::npos) << lines;
    } else {
      EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
    }
  }
}

TEST_F(App, ASettingsFileThatCannotBeReadIsLeftAloneUntilItReadsAgain) {
  // What start-up could not read (locked, say) still holds the user's
  // choices. A folder in its place cannot be read either.
  const fs::path path = data_ / "settings.json";
  fs::create_directories(path);
  AppRun::Options options;
  options.installed_launch = true;  // the launch remembers its position
  options.settings_unreadable = true;
  AppRun run(data_, std::move(options));
  run.open_player();
  ASSERT_TRUE(run.run_until([&] { return run.host.presents > 0; }, 5));
  run.app->toggle_sound();
  EXPECT_EQ(run.app->settings().sound, shell::Sound::off) << "the run keeps its own values";
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(fs::exists(shell::temporary_path(path))) << "no write was even begun";
  const std::optional<shell::SavedPosition> launched_at = run.app->settings().position;
  ASSERT_TRUE(launched_at);

  // Later in the run it reads: the quit writes the user's settings with
  // what this run set over them.
  fs::remove(path);
  shell::Settings theirs;
  theirs.sound = shell::Sound::on;
  theirs.intro_played = true;
  theirs.position = shell::SavedPosition{"elsewhere", 5, 7};
  theirs.analytics_device_id = "5f0c6a3e-1b2d-4c4e-9f60-718293a4b5c6";
  theirs.analytics_version = "0.2.1";
  pondel_test::write(path, shell::settings_text(theirs));
  shell::Settings expected = theirs;
  expected.sound = shell::Sound::off;
  expected.position = launched_at;
  shell::AppSlot slot;
  slot.put(std::move(run.app));
  shell::quit(slot, "quit", run.now + 1, run.rescue);
  EXPECT_EQ(shell::read_settings(pondel_test::read(path)), expected);
}

TEST_F(App, TheLastRunsCrashCountsAsReportedOnlyOnceTheHostTookIt) {
  server_ = std::make_unique<CanvasServer>(
      demo, std::vector<std::string>{"--batch-file", batch_file_.string(), "--batch-status", "500",
                                     "--batch-fail-first", "1"});
  ASSERT_TRUE(server_->running());
  const fs::path path = data_ / "crash.json";
  fs::create_directories(data_);
  const shell::Crash crash{"stuck",       "draw", "main", "no turn for 50 s",
                           1'700'000'000, 1,      true,   false};
  ASSERT_TRUE(shell::save_crash(crash, path));
  const auto reported = [&] { return shell::load_crash(path).value_or(crash).reported; };

  AppRun::Options options = options_with(server_.get(), intro_seen());
  options.unreported_crash = shell::unreported_crash(path);
  options.crash_path = path;
  ASSERT_TRUE(options.unreported_crash);
  AppRun run(data_, std::move(options));
  run.run_for(1);
  EXPECT_FALSE(reported()) << "queued, not sent";
  // The host refuses the batch: a run that failed now would find the
  // record again at its next start.
  EXPECT_FALSE(run.analytics_sender->flush_and_wait(std::chrono::seconds(30)));
  run.run_for(1);
  EXPECT_FALSE(reported());
  EXPECT_EQ(shell::unreported_crash(path), crash);

  ASSERT_TRUE(run.analytics_sender->flush_and_wait(std::chrono::seconds(30)));
  run.run_for(1);
  EXPECT_TRUE(reported()) << "the host took it";
  EXPECT_FALSE(shell::unreported_crash(path));
  const std::vector<json::Value> events = received_events(batch_file_);
  EXPECT_EQ(std::ranges::count_if(events,
                                  [](const json::Value& e) {
                                    return e.find("event")->as_string() == "character_app_error";
                                  }),
            2)
      << "sent twice: refused, then taken";
}

TEST_F(App, WithoutAnalyticsTheLastRunsCrashIsSetAsideAtOnce) {
  const fs::path path = data_ / "crash.json";
  fs::create_directories(data_);
  const shell::Crash crash{"panic", "a.cpp:1:1", "main", "boom", 1'700'000'000, 1, true, false};
  ASSERT_TRUE(shell::save_crash(crash, path));
  AppRun::Options options;
  options.unreported_crash = crash;
  options.crash_path = path;
  AppRun run(data_, std::move(options));
  EXPECT_FALSE(shell::unreported_crash(path)) << "nothing would ever send it";
}

TEST_F(App, TheUpdaterIsSteppedEachTickAndItsDueTimeShortensTheWait) {
  auto updater = std::make_unique<RecordingUpdater>();
  RecordingUpdater& seen = *updater;
  seen.due = start + 12;
  seen.push_apply = true;
  AppRun::Options options;
  options.updater = std::move(updater);
  AppRun run(data_, std::move(options));
  EXPECT_EQ(run.app->tick(start), 12.0);
  EXPECT_EQ(seen.steps, 1);
  EXPECT_EQ(run.commands.take_oldest(), shell::ShellCommand::apply_update());
}

}  // namespace
