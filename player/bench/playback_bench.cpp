// The player's figures, printed side by side; medians of several rounds.
//
//   player_playback_bench first-frame CHARACTER_DIR [--rounds R] [--size N]
//     A release of the character folder is kept from the loopback canvas
//     server, the server stops, and each round opens the player on the kept
//     release (open_player, offline) and runs the shell's frames until the
//     first clip's first picture is ready; the reading of the kept release
//     and the loading of its delivery are also timed on their own.
//
//   player_playback_bench steady CLIP [--seconds S] [--threads T] [--rounds R]
//                                [--tool PONDEL_TOOL] [--mixer off]
//     One looping clip played through the player on the real clock (decode,
//     compose, slot advance, the mixer fed by an audio thread of the bench's
//     own; nothing drawn), then in the same process the clip decoded
//     straight as `pondel-tool frames` does, at the same decoder thread count,
//     and with --tool that command itself. CPU time (all threads) per shown
//     or decoded frame, the player's share of one core, and the allocations
//     (all threads) per shown frame. A machine too loaded to keep up makes
//     clips end late: the engine's reports of it are counted and printed,
//     and the round still measures what was shown.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "../../media/tests/counting_allocator.hpp"
#include "../tests/canvas_server.hpp"
#include "../tests/temp_dir.hpp"
#include "base/wake_counter.hpp"
#include "engine/commands.hpp"
#include "media/decode.hpp"
#include "media/mixer.hpp"
#include "platform/clock.hpp"
#include "player/fetch.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/open.hpp"
#include "player/player.hpp"
#include "player/release.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Args {
  std::string mode;
  std::string input;
  int rounds = 0;
  std::uint32_t size = 200;
  double seconds = 10;
  int threads = 0;
  std::string tool;
  bool no_mixer = false;  // the player without sound: what the mixer costs
};

// ---- first frame

int first_frame(const Args& a) {
  const int rounds = a.rounds > 0 ? a.rounds : 15;
  const pondel_test::TempDir base;
  std::string canvas_url;
  {
    const pondel_test::CanvasServer server(a.input, {"--key", "k"});
    if (!server.running()) {
      std::cerr << "the canvas server did not start\n";
      return 1;
    }
    canvas_url = server.base() + "/v1/canvases/c1/delivery";
    auto result =
        player::check_release({canvas_url, "k", "bench", "windows"}, *net::shared_http_client());
    auto* success = std::get_if<player::CanvasSuccess>(&result);
    if (success == nullptr) {
      std::cerr << "no release: " << std::get<player::CanvasFailure>(result).text << '\n';
      return 1;
    }
    player::KeptStore store(player::canvas_folder(base.path(), canvas_url),
                            net::shared_http_client());
    if (auto kept = player::keep_release(store, success->delivery_text, success->release_id, 1);
        !kept) {
      std::cerr << "keeping failed: " << kept.error().text << '\n';
      return 1;
    }
  }  // the server stops: the rounds play offline
  const fs::path canvas_folder = player::canvas_folder(base.path(), canvas_url);

  std::vector<double> opening;
  std::vector<double> silent;
  std::vector<double> reading;
  std::vector<double> engine;
  std::vector<double> decode;
  std::vector<double> total;
  for (int round = 0; round < rounds; ++round) {
    // The parts of opening on their own: the kept release read, and a
    // delivery loaded into a player (engine and catalogue).
    Steady::time_point t = Steady::now();
    std::optional<player::KeptRelease> kept = player::load_kept_release(canvas_folder);
    if (!kept) {
      std::cerr << "the kept release is not complete\n";
      return 1;
    }
    reading.push_back(seconds_since(t) * 1000);
    {
      player::PlayerSetup setup;
      setup.clock = &platform::system_clock();
      setup.width = a.size;
      setup.height = a.size;
      player::Player bare(std::move(setup));
      t = Steady::now();
      bare.load_delivery(kept->delivery_text);
      engine.push_back(seconds_since(t) * 1000);
    }

    // The whole road as the app takes it, offline.
    base::WakeCounter waker;
    player::OpenSettings settings;
    settings.canvas = {canvas_url.substr(0, canvas_url.find("/canvases/")), "k", "c1"};
    settings.environment = [](std::string_view) { return std::optional<std::string>(); };
    settings.base = base.path();
    settings.width = a.size;
    settings.height = a.size;
    settings.wake = waker.hook();
    {
      // What the audio output's opening costs apart.
      player::OpenSettings quiet = settings;
      quiet.audio_output = false;
      quiet.wake = nullptr;
      t = Steady::now();
      const player::Player p = player::open_player(quiet);
      silent.push_back(seconds_since(t) * 1000);
    }
    const Steady::time_point t0 = Steady::now();
    player::Player p = player::open_player(settings);
    const double t_open = seconds_since(t0);
    if (!p.playable()) {
      std::cerr << "the kept release did not load\n";
      return 1;
    }
    p.fix_autoplay(true);
    p.mark_shell_started();
    p.prepare_first_clip();
    while (!p.first_clip_ready() || p.picture() == nullptr) {
      const std::uint64_t seen = waker.calls();
      p.pump();
      p.advance_slots();
      if (p.first_clip_ready() && p.picture() != nullptr) break;
      if (seconds_since(t0) > 30) {
        std::cerr << "no first picture in 30 s\n";
        return 1;
      }
      waker.wait_past(seen, std::chrono::duration<double>(0.05));
    }
    const double t_first = seconds_since(t0);
    opening.push_back(t_open * 1000);
    decode.push_back((t_first - t_open) * 1000);
    total.push_back(t_first * 1000);
  }
  std::printf("first frame from a kept release, %ux%u, offline, median of %d rounds (ms)\n", a.size,
              a.size, rounds);
  std::printf(
      "  open_player       %7.2f  (store, loader threads, audio output, kept release)\n"
      "    no audio output %7.2f  (the same without opening the audio output)\n"
      "    reading         %7.2f  (the kept release read, on its own)\n"
      "    engine          %7.2f  (the delivery loaded, on its own)\n"
      "  first decode      %7.2f  (warm-up: file, decoder, first frame)\n"
      "  total             %7.2f  (min %.2f, max %.2f)\n",
      median(opening), median(silent), median(reading), median(engine), median(decode),
      median(total), *std::ranges::min_element(total), *std::ranges::max_element(total));
  return 0;
}

// ---- steady playback

// Stands in for the audio device: renders 10 ms buffers on time, on the
// stream clock it keeps.
class AudioThread {
 public:
  static constexpr std::uint32_t rate = 48000;
  explicit AudioThread(std::shared_ptr<media::Mixer> mixer)
      : mixer_(std::move(mixer)), clock_(std::make_shared<Clock>()) {
    thread_ = std::thread([this] { run(); });
  }
  ~AudioThread() {
    stop_ = true;
    thread_.join();
  }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;
  std::shared_ptr<const media::StreamClock> clock() const { return clock_; }

 private:
  class Clock final : public media::StreamClock {
   public:
    std::uint64_t now_ns() const override {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start_).count());
    }

   private:
    Steady::time_point start_ = Steady::now();
  };

  void run() {
    constexpr std::size_t frames = rate / 100;
    std::vector<float> buffer(frames * 2);
    mixer_->reserve_scratch(buffer.size());
    auto next = Steady::now();
    while (!stop_) {
      const std::uint64_t now = clock_->now_ns();
      mixer_->render(std::span<float>(buffer), media::OutputFormat{rate, 2}, now + 20'000'000, now);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<media::Mixer> mixer_;
  std::shared_ptr<Clock> clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  double cpu_ms_per_frame = 0;
  double core_share = 0;  // CPU seconds per second of playback
  double allocations_per_frame = 0;
  std::uint64_t frames = 0;
  std::map<std::string, int> reports;  // the engine's errors by code, e.g. "missing_end"
};

// The loop's duration is the clip's own, so that the engine expects its end
// when the clip has one.
std::string one_loop(const std::string& clip, std::uint64_t duration_ms) {
  return R"({"deliverySchemaVersion": 1, "runtimeGraph": {"runtimeGraphSchemaVersion": 1,
    "initialNode": "n", "nodes": [{"id": "n"}], "edges": [
    {"id": "a", "source": "n", "target": "n", "isLoop": true, "duration": )" +
         std::to_string(static_cast<double>(duration_ms) / 1000.0) + R"(, "hasAudio": true,
     "videos": {"av1": ")" +
         clip + R"("}}]}})";
}

// The clip on the player for `seconds` after a second of settling.
std::optional<Figures> through_player(const fs::path& clip, std::uint64_t duration_ms,
                                      std::uint32_t side, int threads, double seconds,
                                      bool with_mixer) {
  const pondel_test::TempDir dir;
  auto store = std::make_shared<player::KeptStore>(dir.path() / "canvas", nullptr);
  fs::create_directories(store->files_folder());
  const fs::path kept = store->files_folder() / "clip.mp4";
  fs::copy_file(clip, kept);
  auto mixer = std::make_shared<media::Mixer>();
  std::optional<AudioThread> audio;
  if (with_mixer) audio.emplace(mixer);
  base::WakeCounter waker;
  player::PlayerSetup setup;
  setup.clock = &platform::system_clock();
  setup.store = store;
  if (audio) {
    setup.mixer = mixer;
    setup.audio_clock = audio->clock();
  }
  setup.width = side;
  setup.height = side;
  setup.wake = waker.hook();
  setup.decoder_threads = threads;
  player::Player p(std::move(setup));
  p.load_delivery(one_loop(kept.generic_string(), duration_ms));
  if (p.load_error()) return std::nullopt;
  p.begin();

  Figures f;
  // As the shell's loop: wake on the workers' hand-overs, else at 120 Hz.
  // An error report is the engine's word on a clip that ended late or
  // not at all (a loaded machine); playback goes on, so it is counted.
  const auto run_for = [&](double s, std::uint64_t* shown) {
    const Steady::time_point start = Steady::now();
    while (seconds_since(start) < s) {
      const std::uint64_t seen = waker.calls();
      p.pump();
      p.advance_slots();
      for (const player::PlayerReport& r : p.take_reports()) {
        if (const auto* e = std::get_if<player::Error>(&r)) ++f.reports[e->code];
      }
      if (p.take_redraw() && shown != nullptr) ++*shown;
      waker.wait_past(seen, std::chrono::duration<double>(1.0 / 120.0));
    }
  };
  run_for(1.0, nullptr);
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const std::size_t allocations0 = test_alloc::count();  // every thread's
  const Steady::time_point start = Steady::now();
  run_for(seconds, &f.frames);
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  const double wall = seconds_since(start);
  // Nothing shown at all measures nothing.
  if (f.frames == 0) return std::nullopt;
  const auto frames = static_cast<double>(f.frames);
  f.cpu_ms_per_frame = cpu * 1000 / frames;
  f.allocations_per_frame = static_cast<double>(test_alloc::count() - allocations0) / frames;
  f.core_share = cpu / wall;
  return f;
}

// The shell's loop alone: a player with nothing to play, woken at 120 Hz;
// its CPU time per 1/24 s.
double loop_alone(double seconds) {
  base::WakeCounter waker;
  player::PlayerSetup setup;
  setup.clock = &platform::system_clock();
  setup.width = 200;
  setup.height = 200;
  setup.wake = waker.hook();
  player::Player p(std::move(setup));
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const Steady::time_point start = Steady::now();
  while (seconds_since(start) < seconds) {
    const std::uint64_t seen = waker.calls();
    p.pump();
    p.advance_slots();
    (void)p.take_reports();
    (void)p.take_redraw();
    waker.wait_past(seen, std::chrono::duration<double>(1.0 / 120.0));
  }
  return (cpu_seconds(RUSAGE_SELF) - cpu0) * 1000 / (seconds_since(start) * 24);
}

// The clip decoded straight `loops` times, as `pondel-tool frames` does;
// paced: each frame taken at its time, as playback takes them.
std::optional<Figures> straight(const fs::path& clip, std::uint32_t side, int threads, int loops,
                                bool paced) {
  Figures f;
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const Steady::time_point start = Steady::now();
  for (int i = 0; i < loops; ++i) {
    media::DecodeOptions options;
    options.threads = threads;
    media::ClipDecoder decoder = media::start_clip_decoding(clip, side, side, options);
    for (;;) {
      std::optional<media::ReadyFrame> frame = decoder.wait_frame(std::chrono::seconds(1));
      if (!frame) {
        const media::DecodeStatus status = decoder.status();
        if (status == media::DecodeStatus::failed) return std::nullopt;
        if (status == media::DecodeStatus::ended) break;
        continue;
      }
      ++f.frames;
      decoder.give_back(std::move(frame->frame));
      if (paced) std::this_thread::sleep_until(start + f.frames * std::chrono::microseconds(41667));
    }
  }
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  f.cpu_ms_per_frame = cpu * 1000 / static_cast<double>(std::max<std::uint64_t>(f.frames, 1));
  return f;
}

// `pondel-tool frames CLIP --size NxN --threads T`, its CPU time per frame.
std::optional<Figures> frames_command(const std::string& tool, const fs::path& clip,
                                      std::uint32_t side, int threads, std::uint64_t frames) {
  const std::string size = std::to_string(side) + "x" + std::to_string(side);
  const std::string t = std::to_string(threads);
  std::vector<std::string> args = {tool, "frames", clip.string(), "--size", size};
  if (threads > 0) args.insert(args.end(), {"--threads", t});
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& s : args)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  Figures f;
  f.frames = frames;
  f.cpu_ms_per_frame = (cpu_seconds(RUSAGE_CHILDREN) - cpu0) * 1000 / static_cast<double>(frames);
  return f;
}

int steady(const Args& a) {
  const int rounds = a.rounds > 0 ? a.rounds : 5;
  const fs::path clip = a.input;
  std::optional<media::ClipInfo> info;
  {
    media::ClipDecoder d = media::start_clip_decoding(clip, a.size, a.size, {});
    for (int i = 0; i < 1000 && !info; ++i) {
      info = d.info();
      if (!info) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!info) {
    std::cerr << "cannot open " << clip.string() << '\n';
    return 1;
  }
  std::vector<int> thread_counts = {a.threads};
  if (a.threads != 1) thread_counts.push_back(1);
  std::printf(
      "steady playback of %s (%llu frames, %llu ms) at %ux%u, %g s a round, median of %d "
      "rounds\n",
      clip.filename().string().c_str(), static_cast<unsigned long long>(info->frame_count),
      static_cast<unsigned long long>(info->duration_ms), a.size, a.size, a.seconds, rounds);
  std::printf("  CPU ms per frame (all threads)\n");
  std::printf("  %-8s %10s %10s %10s %10s %8s %8s %8s %8s\n", "threads", "player", "paced",
              "straight", "frames", "p/strt", "p/paced", "core", "allocs");
  for (const int threads : thread_counts) {
    std::vector<double> played;
    std::vector<double> paced;
    std::vector<double> direct;
    std::vector<double> command;
    std::vector<double> share;
    std::vector<double> allocs;
    std::map<std::string, int> reports;
    // As many loops straight as the player shows frames in a round.
    const int loops =
        std::max(1, static_cast<int>(a.seconds * 1000.0 / static_cast<double>(info->duration_ms)));
    for (int round = 0; round < rounds; ++round) {
      const auto p =
          through_player(clip, info->duration_ms, a.size, threads, a.seconds, !a.no_mixer);
      const auto q = straight(clip, a.size, threads, loops, true);
      const auto s = straight(clip, a.size, threads, loops, false);
      if (!p || !q || !s) {
        std::cerr << (p ? "the clip did not decode straight\n" : "the player showed nothing\n");
        return 1;
      }
      played.push_back(p->cpu_ms_per_frame);
      share.push_back(p->core_share * 100);
      allocs.push_back(p->allocations_per_frame);
      for (const auto& [code, n] : p->reports)
        reports[code] += n;
      paced.push_back(q->cpu_ms_per_frame);
      direct.push_back(s->cpu_ms_per_frame);
      if (!a.tool.empty()) {
        const auto c = frames_command(a.tool, clip, a.size, threads, info->frame_count);
        if (c) command.push_back(c->cpu_ms_per_frame);
      }
    }
    const std::string label = threads == 0 ? "default" : std::to_string(threads);
    const double frames_figure = command.empty() ? 0 : median(command);
    std::printf("  %-8s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %7.1f%% %8.2f\n", label.c_str(),
                median(played), median(paced), median(direct), frames_figure,
                median(played) / median(direct), median(played) / median(paced), median(share),
                median(allocs));
    for (const auto& [code, n] : reports)
      std::printf("  (%d %s in %d rounds: the machine did not keep up)\n", n, code.c_str(), rounds);
  }
  std::vector<double> loop;
  loop.reserve(static_cast<std::size_t>(std::max(rounds, 0)));
  for (int round = 0; round < rounds; ++round)
    loop.push_back(loop_alone(std::min(a.seconds, 3.0)));
  std::printf("  the frame loop alone (120 Hz, nothing to play): %.3f ms per 1/24 s\n",
              median(loop));
  std::printf(
      "  player: through the player%s; paced: decoded straight, each frame taken at its\n"
      "  time; straight: decoded as fast as it goes (what `frames` does); frames: the\n"
      "  command itself, one pass, process start included; core: the player's share\n"
      "  of one core; allocs: allocations (all threads) per frame through the player\n",
      a.no_mixer ? " (no mixer)" : " with the mixer and an audio thread");
  return 0;
}

std::optional<Args> parse(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Args a;
  a.mode = argv[1];
  a.input = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--rounds") {
      a.rounds = std::atoi(v);
    } else if (k == "--size") {
      a.size = static_cast<std::uint32_t>(std::atoi(v));
    } else if (k == "--seconds") {
      a.seconds = std::atof(v);
    } else if (k == "--threads") {
      a.threads = std::atoi(v);
    } else if (k == "--tool") {
      a.tool = v;
    } else if (k == "--mixer") {
      a.no_mixer = std::string_view(v) == "off";
    } else {
      return std::nullopt;
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const auto a = parse(argc, argv);
  if (a && a->mode == "first-frame") return first_frame(*a);
  if (a && a->mode == "steady") return steady(*a);
  std::cerr << "usage: player_playback_bench first-frame CHARACTER_DIR [--rounds R] [--size N]\n"
               "       player_playback_bench steady CLIP [--seconds S] [--threads T] [--rounds R]"
               " [--tool PONDEL_TOOL]\n";
  return 2;
}
