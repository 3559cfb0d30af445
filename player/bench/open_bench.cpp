// From open_player with a kept release to the first frame ready, and its
// parts. Prints one line per measurement, each the median of R rounds (best
// in brackets), in milliseconds:
//
//   player_open_bench [--rounds R] [--size N] [--clip FILE]
//
//   open+first  open_player, then the shell's first frame until the first
//               clip's first frame is ready (what the user waits for)
//   reading     reading release.json and checking its files are kept
//   engine      the engine and the catalogue from the kept delivery
//   first       the shell's first frame until the first frame is ready
//               (a fresh engine's warm-up, opening the clip, its first decode)
//
// No audio device is opened and nothing is checked over the network.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/temp_dir.hpp"
#include "base/json.hpp"
#include "engine/engine.hpp"
#include "platform/files.hpp"
#include "player/layout.hpp"
#include "player/library.hpp"
#include "player/names.hpp"
#include "player/open.hpp"
#include "player/release.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* name, std::vector<double> v) {
  std::ranges::sort(v);
  std::printf("%-11s %8.2f ms  [%.2f]\n", name, v[v.size() / 2], v.front());
}

// A kept release as keeping leaves it: one looping idle clip and its still.
std::optional<fs::path> keep(const fs::path& base, const fs::path& clip) {
  const std::string api = "https://api.example/v1";
  const fs::path canvas = player::canvas_folder(base, player::canvas_url({api, "k", "c1"}));
  const fs::path files = player::files_folder(canvas);
  fs::create_directories(files);
  const std::string idle = "https://cdn.example/m/idle.mp4?sig=1";
  fs::copy_file(clip, files / player::file_name(idle), fs::copy_options::overwrite_existing);
  const std::string text =
      R"({"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1,)"
      R"("initialNode":"sit","inputs":[],"nodes":[{"id":"sit"}],"edges":[{"id":"sit-idle",)"
      R"("source":"sit","target":"sit","isLoop":true,"duration":1,"videos":{"av1":")" +
      idle + R"("}}]}})";
  const auto parsed = json::parse(text);
  if (!parsed || !platform::write_file_atomically(canvas / "release.json",
                                                  player::release_json_text(*parsed, "r1", 1))) {
    return std::nullopt;
  }
  return canvas;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::uint32_t size = 200;
  fs::path clip = fs::path(MEDIA_DATA) / "clip-200x400-sound.mp4";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--size") size = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    if (arg == "--clip") clip = argv[i + 1];
  }
  pondel_test::TempDir dir;
  const std::optional<fs::path> kept_canvas = keep(dir.path(), clip);
  if (!kept_canvas) {
    static_cast<void>(std::fputs("cannot write the kept release\n", stderr));
    return 1;
  }
  const fs::path& canvas = *kept_canvas;

  player::OpenSettings settings;
  settings.canvas = {"https://api.example/v1", "k", "c1"};
  settings.environment = [](std::string_view) { return std::optional<std::string>(); };
  settings.base = dir.path();
  settings.width = size;
  settings.height = size;
  settings.audio_output = false;

  std::vector<double> total;
  std::vector<double> reading;
  std::vector<double> engine_part;
  std::vector<double> first;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point t = Clock::now();
    const auto kept = player::load_kept_release(canvas);
    reading.push_back(ms_since(t));
    if (!kept) return 1;
    t = Clock::now();
    {
      auto built = engine::load_delivery(kept->delivery_text);
      auto library = player::read_library(kept->delivery_text);
      if (!built || !library) return 1;
    }
    engine_part.push_back(ms_since(t));

    t = Clock::now();
    player::Player p = player::open_player(settings);
    const Clock::time_point shell = Clock::now();
    p.mark_shell_started();
    while (!p.first_clip_ready()) {
      p.pump();
      p.advance_slots();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    first.push_back(ms_since(shell));
    total.push_back(ms_since(t));
  }
  print("open+first", total);
  print("reading", reading);
  print("engine", engine_part);
  print("first", first);
  return 0;
}
