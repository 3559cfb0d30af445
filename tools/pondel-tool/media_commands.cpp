// pondel-tool probe FILE
//   The demuxer's view of an MP4 file as one JSON object.
// pondel-tool frames CLIP --size WxH [--out DIR] [--raw DIR] [--threads N]
//   Decodes a clip through the decoding thread as the player does: the
//   ClipInfo as JSON, then one line per delivered frame.
// pondel-tool still FILE --size WxH [--out OUT.png] [--raw OUT.bgra]
//   The still as the player shows it.
// Refusals print the media error's display text on standard output and exit 1.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "io.hpp"
#include "media/decode.hpp"
#include "media/mp4.hpp"
#include "media/still.hpp"

namespace tool {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

json::Value codec_json(const media::TrackCodec& codec) {
  if (const auto* av1 = std::get_if<media::Av1Codec>(&codec)) {
    return json::Value::object(
        {{"Av1", json::Value::object({{"width", av1->width}, {"height", av1->height}})}});
  }
  if (const auto* aac = std::get_if<media::AacCodec>(&codec)) {
    return json::Value::object(
        {{"Aac", json::Value::object({{"sample_rate", aac->sample_rate},
                                      {"decoder_config", hex(aac->decoder_config)}})}});
  }
  return "Other";
}

const char* kind_name(media::TrackKind kind) {
  switch (kind) {
    case media::TrackKind::Video:
      return "Video";
    case media::TrackKind::Sound:
      return "Sound";
    case media::TrackKind::Other:
      break;
  }
  return "Other";
}

json::Value movie_json(const media::Mp4Movie& movie) {
  json::Value tracks = json::Value::array();
  for (const media::Mp4Track& t : movie.tracks) {
    json::Value edits = json::Value::array();
    for (const media::EditEntry& e : t.edits) {
      edits.push(json::Value::object(
          {{"segment_duration", e.segment_duration}, {"media_time", e.media_time}}));
    }
    json::Value samples = json::Value::array();
    for (const media::Mp4Sample& s : t.samples) {
      samples.push(json::Value::object({{"offset", s.offset},
                                        {"size", s.size},
                                        {"decode_time", s.decode_time},
                                        {"composition_offset", s.composition_offset}}));
    }
    tracks.push(json::Value::object({{"kind", kind_name(t.kind)},
                                     {"codec", codec_json(t.codec)},
                                     {"timescale", t.timescale},
                                     {"duration", t.duration},
                                     {"edits", std::move(edits)},
                                     {"samples", std::move(samples)}}));
  }
  return json::Value::object(
      {{"movie_timescale", movie.movie_timescale}, {"tracks", std::move(tracks)}});
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<std::uint32_t> number(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Size {
  std::uint32_t w = 0, h = 0;
};
std::optional<Size> parse_size(std::string_view s) {
  const auto x = s.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = number(s.substr(0, x));
  const auto h = number(s.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return Size{*w, *h};
}

bool write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// FILE --size WxH and the named options (each taking one value), in any order.
struct Args {
  std::string file;
  std::optional<Size> size;
  std::vector<std::pair<std::string_view, std::string>> options;
  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [n, v] : options) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

std::optional<Args> parse_args(std::string_view command, std::span<const std::string_view> args,
                               std::initializer_list<std::string_view> names) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a.starts_with("--")) {
      if (i + 1 == args.size()) {
        std::cerr << command << ": " << a << " needs a value\n";
        return std::nullopt;
      }
      const std::string_view value = args[++i];
      if (a == "--size") {
        out.size = parse_size(value);
        if (!out.size) {
          std::cerr << command << ": --size wants WxH\n";
          return std::nullopt;
        }
      } else if (std::find(names.begin(), names.end(), a) != names.end()) {
        out.options.emplace_back(a, std::string(value));
      } else {
        std::cerr << command << ": unexpected argument " << a << '\n';
        return std::nullopt;
      }
    } else if (out.file.empty()) {
      out.file = a;
    } else {
      std::cerr << command << ": unexpected argument " << a << '\n';
      return std::nullopt;
    }
  }
  if (out.file.empty() || !out.size) {
    std::cerr << command << ": a file and --size WxH are needed\n";
    return std::nullopt;
  }
  return out;
}

std::string frame_name(std::uint64_t index, const char* extension) {
  std::string digits = std::to_string(index);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits + "." + extension;
}

}  // namespace

int run_still(std::span<const std::string_view> args) {
  const auto parsed = parse_args("still", args, {"--out", "--raw"});
  if (!parsed) return exit_usage;
  const Size size = parsed->size.value_or(Size{});
  auto frame = media::decode_still(parsed->file, size.w, size.h);
  if (!frame) {
    std::cout << frame.error().display() << '\n';
    return exit_refused;
  }
  if (const auto out = parsed->get("--out")) {
    auto png = media::encode_png_straight(*frame);
    if (!png || !write_bytes(*out, *png)) {
      std::cerr << "still: cannot write " << *out << '\n';
      return exit_usage;
    }
  }
  if (const auto raw = parsed->get("--raw"); raw && !write_bytes(*raw, frame->pixels)) {
    std::cerr << "still: cannot write " << *raw << '\n';
    return exit_usage;
  }
  std::cout << json::write_compact(
                   json::Value::object({{"width", frame->width}, {"height", frame->height}}))
            << '\n';
  return exit_ok;
}

int run_frames(std::span<const std::string_view> args) {
  const auto parsed = parse_args("frames", args, {"--out", "--raw", "--threads"});
  if (!parsed) return exit_usage;
  media::DecodeOptions options;
  if (const auto t = parsed->get("--threads")) {
    const auto n = number(*t);
    if (!n || *n == 0 || *n > 256) {
      std::cerr << "frames: --threads wants 1 to 256\n";
      return exit_usage;
    }
    options.threads = static_cast<int>(*n);
  }
  const Size size = parsed->size.value_or(Size{});
  if (size.w < 1 || size.w > media::max_frame_side || size.h < 1 ||
      size.h > media::max_frame_side) {
    std::cerr << "frames: --size wants 1 to " << media::max_frame_side << " on each side\n";
    return exit_usage;
  }
  const auto out_dir = parsed->get("--out");
  const auto raw_dir = parsed->get("--raw");
  for (const auto& dir : {out_dir, raw_dir}) {
    std::error_code ec;
    if (dir) std::filesystem::create_directories(*dir, ec);
  }

  media::ClipDecoder decoder =
      media::start_clip_decoding(base::path_from_utf8(parsed->file), size.w, size.h, options);
  bool info_printed = false;
  const auto print_info = [&] {
    if (info_printed) return;
    const std::optional<media::ClipInfo> info = decoder.info();
    if (!info) return;
    json::Value times = json::Value::array();
    for (const std::uint64_t t : info->frame_times_ms)
      times.push(t);
    std::cout << json::write_compact(json::Value::object({{"frame_times_ms", std::move(times)},
                                                          {"duration_ms", info->duration_ms},
                                                          {"frame_count", info->frame_count},
                                                          {"width", info->width},
                                                          {"height", info->height},
                                                          {"has_sound", info->has_sound}}))
              << '\n';
    info_printed = true;
  };
  std::uint64_t delivered = 0;
  for (;;) {
    std::optional<media::ReadyFrame> f = decoder.wait_frame(std::chrono::seconds(1));
    print_info();
    if (!f) {
      const media::DecodeStatus status = decoder.status();
      if (status == media::DecodeStatus::failed) {
        std::cout << "the clip failed\n";
        return exit_refused;
      }
      if (status == media::DecodeStatus::ended) break;
      continue;
    }
    const std::uint64_t index = delivered++;
    std::cout << json::write_compact(
                     json::Value::object({{"index", index}, {"time_ms", f->time_ms}}))
              << '\n';
    if (out_dir) {
      auto png = media::encode_png_straight(f->frame);
      if (!png || !write_bytes(std::filesystem::path(*out_dir) / frame_name(index, "png"), *png)) {
        std::cerr << "frames: cannot write into " << *out_dir << '\n';
        return exit_usage;
      }
    }
    if (raw_dir && !write_bytes(std::filesystem::path(*raw_dir) / frame_name(index, "bgra"),
                                f->frame.pixels)) {
      std::cerr << "frames: cannot write into " << *raw_dir << '\n';
      return exit_usage;
    }
    decoder.give_back(std::move(f->frame));
  }
  return exit_ok;
}

int run_probe(std::span<const std::string_view> args) {
  if (args.size() != 1 || args[0].starts_with("--")) {
    std::cerr << "probe: expected one file\n";
    return exit_usage;
  }
  const std::string path(args[0]);
  const auto bytes = read_file(path);
  if (!bytes) {
    std::cerr << "probe: cannot read " << path << '\n';
    return exit_usage;
  }
  auto movie = media::parse_mp4(as_bytes(*bytes));
  if (!movie) {
    std::cout << movie.error().display() << '\n';
    return exit_refused;
  }
  std::cout << json::write_compact(movie_json(*movie)) << '\n';
  return exit_ok;
}

}  // namespace tool
