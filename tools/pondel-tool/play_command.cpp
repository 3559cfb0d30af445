// pondel-tool play (--api-base URL --canvas ID --key KEY | FOLDER) --size N
//                  [--seconds S] [--inputs FILE] [--out DIR] [--base DIR]
// Plays a character headless on the real clock through the player, as the
// app's frame loop drives it: what goes on screen and what the player
// reports, as JSON lines, and each new picture as a PNG.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "base/wake_counter.hpp"
#include "command.hpp"
#include "engine_command.hpp"
#include "io.hpp"
#include "media/decode.hpp"
#include "media/still.hpp"
#include "owner_loop.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "play_source.hpp"

namespace tool {
namespace {

namespace fs = std::filesystem;

// at_ms counts on the running time of the whole play, as RunningTime keeps it, and not on the
// player's own clock, which can start again at 0.
struct TimedCommand {
  std::uint64_t at_ms = 0;
  engine::Command command;
};

// JSON lines {"at": SECONDS, "command": COMMAND}; blank lines are skipped.
std::expected<std::vector<TimedCommand>, std::string> read_inputs(const std::string& path) {
  const auto text = read_file(path);
  if (!text) return std::unexpected("cannot read " + path + ": " + text.error());
  std::vector<TimedCommand> out;
  std::istringstream lines(*text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // getline takes off only the \n, so a file with CRLF ends leaves a \r here. Left in place, it
    // would keep an empty line from passing as blank below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // The number in the message counts blank lines too, since the loop's step runs on `continue`
    // as well, so it matches what an editor shows.
    const auto where = [&](const std::string& why) {
      std::string said = path;
      said += " line ";
      said += std::to_string(number);
      said += ": ";
      said += why;
      return std::unexpected(std::move(said));
    };
    auto doc = json::parse(line);
    if (!doc) return where(doc.error().message);
    // Anything but an object leaves both pointers null and is refused by the check of `at`.
    const json::Value* at = doc->is_object() ? doc->find("at") : nullptr;
    const json::Value* command = doc->is_object() ? doc->find("command") : nullptr;
    // A negative time has to be stopped here, as the cast to unsigned below would make it a very
    // late one.
    if (at == nullptr || !at->is_number() || !std::isfinite(at->as_number()) ||
        at->as_number() < 0) {
      return where("`at` must be a number of seconds, 0 or more");
    }
    if (command == nullptr) return where("missing `command`");
    auto c = engine_command(*command);
    if (!c) return where(c.error());
    // Kept in time order; lines of one time in the file's order.
    const auto at_ms = static_cast<std::uint64_t>(std::llround(at->as_number() * 1000.0));
    // upper_bound finds the first entry with a later time, so equal times keep the file's order:
    // lines at 2, 1 and 2 seconds end up as the second line, the first, then the third.
    out.insert(std::ranges::upper_bound(out, at_ms, {}, &TimedCommand::at_ms),
               TimedCommand{at_ms, std::move(*c)});
  }
  return out;
}

// Turns a report into an object with one key, its kind, as in {"PoseShown": {"name": ...}}. The
// last branch takes whatever the ones before it do not name, so a kind added to the variant needs
// a branch of its own or it is treated as an Error.
json::Value report_json(const player::PlayerReport& report) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        json::Value body = json::Value::object();
        const char* tag = nullptr;
        if constexpr (std::is_same_v<T, player::ClipShown>) {
          tag = "ClipShown";
          body.set("name", v.name);
          body.set("speed", v.speed);
          body.set("moves", v.moves ? json::Value(*v.moves) : json::Value(nullptr));
        } else if constexpr (std::is_same_v<T, player::ClipMovement>) {
          tag = "ClipMovement";
          body.set("name", v.name);
          body.set("movement", v.movement);
          body.set("speed", v.speed);
          body.set("scaled_duration", v.scaled_duration);
        } else if constexpr (std::is_same_v<T, player::PoseShown>) {
          tag = "PoseShown";
          body.set("name", v.name);
        } else if constexpr (std::is_same_v<T, player::EngineNotice>) {
          tag = "EngineNotice";
          body.set("text", v.text);
          body.set("flag", v.flag);
        } else {
          tag = "Error";
          body.set("code", v.code);
          body.set("detail", v.detail);
        }
        return json::Value::object({{tag, std::move(body)}});
      },
      report);
}

void print_line(double t, std::string_view key, json::Value value) {
  json::Value line = json::Value::object({{"t", t}, {std::string(key), std::move(value)}});
  std::cout << json::write_compact(line) << '\n';
}

// A ClipShown gives two lines, a short one and then the full report. The name "still:wave" prints
// "wave" under `still`; a name without the prefix goes under `shown`.
void print_reports(double t, const std::vector<player::PlayerReport>& reports) {
  constexpr std::string_view still_prefix = "still:";
  for (const player::PlayerReport& r : reports) {
    if (const auto* shown = std::get_if<player::ClipShown>(&r)) {
      if (shown->name.starts_with(still_prefix)) {
        print_line(t, "still", shown->name.substr(still_prefix.size()));
      } else {
        print_line(t, "shown", shown->name);
      }
    }
    print_line(t, "report", report_json(r));
  }
  // The lines end in a plain \n, so one flush per batch is what lets a program reading the pipe
  // see them while the play goes on.
  std::cout << std::flush;
}

// The whole text must be the number: "64x", "+64", an empty text and a value over 32 bits all give
// nothing.
std::optional<std::uint32_t> whole(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// from_chars also reads "inf" and "nan", hence the isfinite test: an endless or unordered time
// would keep the loop's end from being reached.
std::optional<double> seconds_of(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v) || v < 0) {
    return std::nullopt;
  }
  return v;
}

bool write_png(const fs::path& path, const media::FrameBuffer& frame) {
  auto png = media::encode_png_straight(frame);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

// Padding to six digits makes the names sort in playing order, 7 giving 000007.png. From 1000000
// on the name just grows; the size test also keeps the unsigned subtraction from wrapping.
std::string png_name(std::uint64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits + ".png";
}

// The player's clock starts again at 0 when a new release is switched in;
// the lines' times and the inputs' go on from where they were.
class RunningTime {
 public:
  // A restart shows only as a reading lower than the last one, so this is called in every pass of
  // the loop. With last_ at 5000 and the clock now at 20, offset_ grows by 4980 and the result is
  // 5000 again; a reading of 120 then gives 5100.
  std::uint64_t ms(const player::Player& p) {
    const std::uint64_t now = p.now_ms();
    if (now < last_) offset_ += last_ - now;
    last_ = now;
    return offset_ + now;
  }
  // `at_ms` on the player's own clock.
  std::uint64_t player_ms(std::uint64_t at_ms) const {
    // With offset_ at 4980, an input at 6000 is due at 1020 on the player's clock. One from before
    // the restart is due at 0, where the subtraction would wrap.
    return at_ms > offset_ ? at_ms - offset_ : 0;
  }

 private:
  std::uint64_t last_ = 0;
  std::uint64_t offset_ = 0;
};

struct PlayArgs {
  PlaySource source;
  std::uint32_t size = 0;
  double seconds = 10.0;
  std::vector<TimedCommand> inputs;
  std::optional<fs::path> out;
  std::optional<fs::path> base;
};

std::expected<PlayArgs, std::string> play_args(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.options = {"--api-base", "--canvas", "--key", "--size",
                                                    "--seconds", "--inputs", "--out", "--base"}});
  if (!parsed) return std::unexpected(parsed.error().message("play"));
  PlayArgs out;
  const bool canvas_given =
      parsed->has("--api-base") || parsed->has("--canvas") || parsed->has("--key");
  if (!parsed->operands.empty()) {
    if (canvas_given) return std::unexpected("play: a FOLDER or a canvas, not both");
    out.source = FolderSource{base::path_from_utf8(parsed->operands.front())};
  } else {
    // The flags stand where the character configuration stands in the app:
    // the environment variables win over them.
    const player::CanvasSettings settings =
        player::settle_canvas_settings({.api_base = parsed->value("--api-base").value_or(""),
                                        .app_key = parsed->value("--key").value_or(""),
                                        .canvas_id = parsed->value("--canvas").value_or("")});
    // Tested on the settled values, so the environment alone can name the canvas without any flag.
    if (settings.api_base.empty() || settings.canvas_id.empty()) {
      return std::unexpected("play: a FOLDER or --api-base URL --canvas ID --key KEY is needed");
    }
    out.source = settings;
  }
  const auto size = parsed->value("--size");
  if (!size) return std::unexpected("play: --size N is needed");
  const auto n = whole(*size);
  if (!n || *n < 1 || *n > media::max_frame_side) {
    return std::unexpected("play: --size wants 1 to " + std::to_string(media::max_frame_side));
  }
  out.size = *n;
  if (const auto s = parsed->value("--seconds")) {
    const auto seconds = seconds_of(*s);
    if (!seconds) return std::unexpected("play: --seconds wants a number of seconds, 0 or more");
    out.seconds = *seconds;
  }
  if (const auto file = parsed->value("--inputs")) {
    auto inputs = read_inputs(*file);
    if (!inputs) return std::unexpected("play: " + inputs.error());
    out.inputs = std::move(*inputs);
  }
  if (const auto dir = parsed->value("--out")) out.out = base::path_from_utf8(*dir);
  if (const auto dir = parsed->value("--base")) out.base = base::path_from_utf8(*dir);
  return out;
}

}  // namespace

int run_play(std::span<const std::string_view> args) {
  const auto parsed = play_args(args);
  if (!parsed) {
    std::cerr << parsed.error() << '\n';
    return exit_usage;
  }
  const PlayArgs& given = *parsed;
  if (given.out) {
    std::error_code ec;
    fs::create_directories(*given.out, ec);
    if (ec) {
      std::cerr << "play: cannot create " << base::utf8_from_path(*given.out) << ": "
                << ec.message() << '\n';
      return exit_usage;
    }
  }
  std::optional<fs::path> temporary;
  if (!given.base) {
    temporary = fresh_folder("pondel-play-");
    if (!temporary) {
      std::cerr << "play: cannot make a temporary folder\n";
      return exit_usage;
    }
  }
  // Declared ahead of the waker and the player, so it is destroyed after them, once the player no
  // longer uses the folder.
  const RemovedAtEnd removed(temporary);
  platform::set_stdout_binary();
#if defined(__GLIBC__)
  // Playback allocates nothing per frame, so the arena glibc would give each
  // decoder, dav1d worker and loader thread buys no speed; it costs about
  // 4 MB of resident memory.
  mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
#endif

  const platform::Clock& clock = platform::system_clock();
  // Taken before the player opens, so opening and loading count towards --seconds. It is on the
  // system clock, which a release switch does not set back.
  const double end_at = clock.now() + given.seconds;
  base::WakeCounter waker;  // outlives the session, whose threads call it
  auto opened = open_for_play({.source = given.source,
                               .base = given.base.value_or(temporary.value_or(fs::path())),
                               .size = given.size,
                               .clock = &clock,
                               .wake = waker.hook()});
  if (!opened) {
    std::cerr << "play: " << opened.error() << '\n';
    return exit_usage;
  }
  player::Player& p = *opened;

  // The shell's frame: file arrivals, the slots, then the release check.
  p.mark_shell_started();  // prepares the first clip
  std::size_t next_input = 0;
  std::uint64_t pictures = 0;
  RunningTime running;
  for (;;) {
    // Read before the pass does its work: a worker's hand-over during the pass moves the count
    // beyond `seen`, and wait_past then does not sleep through it.
    const std::uint64_t seen = waker.calls();
    // Before the clock runs every input is at time 0 (the warm-up takes it).
    while (next_input < given.inputs.size() && given.inputs[next_input].at_ms <= running.ms(p)) {
      p.input(given.inputs[next_input++].command);
    }
    p.pump();
    p.advance_slots();
    p.refresh_step();
    // Read after the release check, so a clock restarted there is already folded in; all reports
    // of this pass share this time.
    const double t = static_cast<double>(running.ms(p)) / 1000.0;
    std::vector<player::PlayerReport> reports = p.take_reports();
    for (const player::PlayerReport& r : reports) {
      const auto* error = std::get_if<player::Error>(&r);
      // A failed check is told on stderr only while there is nothing to play, and the loop goes
      // on, since a later check may still bring a release.
      if (error != nullptr && error->code == "refresh_failed" && !p.playable()) {
        std::cerr << "play: no release: " << error->detail << '\n';
      }
    }
    print_reports(t, reports);
    // Comes after print_reports, so the reports of a refused load are out before the return. With
    // something playable, the play goes on despite the error.
    if (const auto& error = p.load_error(); error && !p.playable()) {
      std::cerr << "play: " << error->code << ": " << error->detail << '\n';
      return exit_refused;
    }
    // take_redraw stands first so that it is called in each pass, with or without --out. The
    // number advances only when there is a picture, which leaves no gaps in the file names.
    if (p.take_redraw() && given.out) {
      if (const media::FrameBuffer* picture = p.picture()) {
        const fs::path file = *given.out / png_name(pictures++);
        if (!write_png(file, *picture)) {
          std::cerr << "play: cannot write " << base::utf8_from_path(file) << '\n';
          return exit_usage;
        }
      }
    }

    const double now = clock.now();
    // Tested after the work, so even --seconds 0 makes one full pass.
    if (now >= end_at) break;
    std::optional<std::uint64_t> input_due;
    // The next input may shorten the sleep only once the player's clock runs. It is converted
    // because sleep_for compares it with that clock: due at 1020 with the clock at 1015, it cuts
    // the sleep to 5 ms.
    if (next_input < given.inputs.size() && p.begun())
      input_due = running.player_ms(given.inputs[next_input].at_ms);
    waker.wait_past(seen, std::chrono::duration<double>(
                              std::max(std::min(sleep_for(p, input_due), end_at - now), 0.0)));
  }
  // Reached when the time ran out without a load error, for example when each release check
  // failed.
  if (!p.playable()) {
    std::cerr << "play: nothing was kept and no release arrived: nothing played\n";
    return exit_refused;
  }
  return exit_ok;
}

}  // namespace tool
