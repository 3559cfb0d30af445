// pondel-tool probe FILE
//   The demuxer's view of an MP4 file as one JSON object.
// pondel-tool frames CLIP --size WxH [--out DIR] [--raw DIR] [--threads N]
//   Decodes a clip through the decoding thread as the player does: the
//   ClipInfo as JSON, then one line per delivered frame.
// pondel-tool still FILE --size WxH [--out OUT.png] [--raw OUT.bgra]
//   The still as the player shows it.
// Refusals print the media error's display text on standard output and exit 1;
// a file that cannot be read prints its display text there too and exits 2.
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

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "media/decode.hpp"
#include "media/mp4.hpp"
#include "media/still.hpp"
#include "platform/files.hpp"

namespace tool {
namespace {

// Two lowercase digits for each byte, high half first, with leading zeros kept: the bytes 0x05
// 0xaf give "05af". Empty input gives an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

// Known codecs become an object with one key naming the codec; anything else becomes the plain
// string "Other", so a reader of the output must expect both shapes. get_if gives null for an
// alternative the variant does not hold, which is what lets the tests fall through.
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

// Other leaves the switch and shares the final return, which also covers a value outside the
// enumerators.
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

// The movie as one compact JSON object, written as it goes: a track may
// hold millions of samples, far too many for a tree of values.
void write_movie(std::ostream& out, const media::Mp4Movie& movie) {
  // Numbers are appended as plain digits, which need no escaping; names and nested values go
  // through the JSON writer.
  std::string text =
      "{\"movie_timescale\":" + std::to_string(movie.movie_timescale) + ",\"tracks\":[";
  // A threshold of 65536 bytes, not a hard cap: the size is tested after a sample has been
  // appended, so the buffer can run slightly over.
  constexpr std::size_t flush_at = 1 << 16;
  // Empty before the first track and a comma from then on, which avoids a trailing comma.
  // sample_comma does the same and starts afresh for each track.
  const char* track_comma = "";
  for (const media::Mp4Track& t : movie.tracks) {
    json::Value edits = json::Value::array();
    for (const media::EditEntry& e : t.edits) {
      edits.push(json::Value::object(
          {{"segment_duration", e.segment_duration}, {"media_time", e.media_time}}));
    }
    text += track_comma;
    track_comma = ",";
    text += "{\"kind\":" + json::write_compact(kind_name(t.kind)) +
            ",\"codec\":" + json::write_compact(codec_json(t.codec)) +
            ",\"timescale\":" + std::to_string(t.timescale) +
            ",\"duration\":" + std::to_string(t.duration) +
            ",\"edits\":" + json::write_compact(edits) + ",\"samples\":[";
    const char* sample_comma = "";
    for (const media::Mp4Sample s : t.samples) {
      text += sample_comma;
      sample_comma = ",";
      text += "{\"offset\":" + std::to_string(s.offset) + ",\"size\":" + std::to_string(s.size) +
              ",\"decode_time\":" + std::to_string(s.decode_time) +
              ",\"composition_offset\":" + std::to_string(s.composition_offset) + "}";
      // Tested inside the sample loop because samples are what can run into millions. Flushing
      // between samples does not disturb the list, since the comma state is kept outside `text`.
      if (text.size() >= flush_at) {
        out << text;
        text.clear();
      }
    }
    text += "]}";
  }
  text += "]}\n";
  // Writes what has gathered since the last flush; for a small movie this is the whole object.
  out << text;
}

// The clip's info as one compact JSON object, written as it goes: a clip
// may claim a frame for every byte of its file.
void write_info(std::ostream& out, const media::ClipInfo& info) {
  std::string text = "{\"frame_times_ms\":[";
  constexpr std::size_t flush_at = 1 << 16;
  bool first = true;
  for (const std::uint64_t t : info.frame_times_ms) {
    // The largest 64-bit value has 20 digits, so 24 characters always suffice and the error code
    // of to_chars needs no test.
    std::array<char, 24> digits{};
    if (!first) text += ',';
    first = false;
    auto* const end = std::to_chars(digits.data(), digits.data() + digits.size(), t).ptr;
    text.append(digits.data(), end);
    if (text.size() >= flush_at) {
      out << text;
      text.clear();
    }
  }
  // The rest as the JSON layer writes it, its opening brace dropped.
  const std::string rest =
      json::write_compact(json::Value::object({{"duration_ms", info.duration_ms},
                                               {"frame_count", info.frame_count},
                                               {"width", info.width},
                                               {"height", info.height},
                                               {"has_sound", info.has_sound}}));
  text += "],";
  // Appends `rest` from position 1 on, leaving out its "{". Times 0 and 40 give
  // {"frame_times_ms":[0,40],"duration_ms":... as one object. `rest` has to be a std::string here:
  // with a char pointer the same call would append only the first character.
  text.append(rest, 1);
  text += '\n';
  out << text;
}

// A view, not a copy: the string must outlive it and stay unchanged while it is used.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Accepts only a whole string of decimal digits that fits 32 bits. "12x" fails because parsing
// stops before the end, "" and "-1" fail because no number is found, and 4294967296 fails as out
// of range.
std::optional<std::uint32_t> number(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Size {
  std::uint32_t w = 0, h = 0;
};
// Splits at the first lowercase "x": "640x360" gives 640 and 360, while "640x360x2" fails because
// "360x2" is not a number. Zero is accepted here, so a caller that needs a range must test it.
std::optional<Size> parse_size(std::string_view s) {
  const auto x = s.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = number(s.substr(0, x));
  const auto h = number(s.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return Size{*w, *h};
}

bool write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Binary mode keeps Windows from turning newline bytes into two. If the file does not open, the
  // stream is already in a failed state, the write does nothing and the result is false.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// FILE --size WxH and the named options (each taking one value), in any order.
struct ClipArgs {
  std::string file;
  std::optional<Size> size;
  // The whole parse result is kept, so that get can look up the options particular to each
  // command.
  ParsedArgs given;
  std::optional<std::string> get(std::string_view name) const { return given.value(name); }
};

// Shared argument reading for still and frames. It prints its own message on failure, so callers
// just return exit_usage. A returned value has a file and a size. `names` is taken by value
// because "--size" is added to it before it is moved on.
std::optional<ClipArgs> clip_args(std::string_view command, std::span<const std::string_view> args,
                                  std::vector<std::string_view> names) {
  names.emplace_back("--size");
  auto parsed = parse_args(args, {.options = std::move(names)});
  if (!parsed) {
    std::cerr << parsed.error().message(command) << '\n';
    return std::nullopt;
  }
  ClipArgs out;
  // A malformed size is reported here; a missing one is left to the test below, so the two get
  // different messages.
  if (const auto size = parsed->value("--size")) {
    out.size = parse_size(*size);
    if (!out.size) {
      std::cerr << command << ": --size wants WxH\n";
      return std::nullopt;
    }
  }
  if (parsed->operands.empty() || !out.size) {
    std::cerr << command << ": a file and --size WxH are needed\n";
    return std::nullopt;
  }
  out.file = parsed->operands.front();
  // Moves the parse result away, so the file name has to be copied out of it first.
  out.given = std::move(*parsed);
  return out;
}

// Pads to six digits so that names sort in frame order: 42 with "png" gives "000042.png". From
// 1000000 on, the number is kept whole and the name grows longer.
std::string frame_name(std::uint64_t index, const char* extension) {
  std::string digits = std::to_string(index);
  // The size test also guards the subtraction, which is unsigned and would wrap for longer
  // numbers.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits + "." + extension;
}

}  // namespace

// Decodes once, then writes the optional PNG and raw files from the same frame. The JSON line with
// the dimensions comes last, so it appears only when the requested files were written.
int run_still(std::span<const std::string_view> args) {
  const auto parsed = clip_args("still", args, {"--out", "--raw"});
  if (!parsed) return exit_usage;
  // clip_args has made sure of a size, so the zero fallback is not used.
  const Size size = parsed->size.value_or(Size{});
  auto frame = media::decode_still(base::path_from_utf8(parsed->file), size.w, size.h);
  if (!frame) {
    std::cout << frame.error().display() << '\n';
    return frame.error().kind == media::MediaError::Kind::Io ? exit_usage : exit_refused;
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

// Checks the options, starts the decoder and then pulls frames until the status says ended or
// failed. Each frame is reported and saved before its buffer goes back to the decoder.
int run_frames(std::span<const std::string_view> args) {
  const auto parsed = clip_args("frames", args, {"--out", "--raw", "--threads"});
  if (!parsed) return exit_usage;
  media::DecodeOptions options;
  if (const auto t = parsed->get("--threads")) {
    // Without --threads the default in DecodeOptions stands. The limit of 256 also makes the cast
    // to int below lossless.
    const auto n = number(*t);
    if (!n || *n == 0 || *n > 256) {
      std::cerr << "frames: --threads wants 1 to 256\n";
      return exit_usage;
    }
    options.threads = static_cast<int>(*n);
  }
  const Size size = parsed->size.value_or(Size{});
  // Tested before decoding starts, because parse_size lets zero and very large sides through.
  if (size.w < 1 || size.w > media::max_frame_side || size.h < 1 ||
      size.h > media::max_frame_side) {
    std::cerr << "frames: --size wants 1 to " << media::max_frame_side << " on each side\n";
    return exit_usage;
  }
  const auto out_dir = parsed->get("--out");
  const auto raw_dir = parsed->get("--raw");
  for (const auto& dir : {out_dir, raw_dir}) {
    std::error_code ec;
    // The error is not reported here: a folder that could not be made shows up as a failed write
    // at the first frame. A folder that already exists is no error.
    if (dir) std::filesystem::create_directories(*dir, ec);
  }

  media::ClipDecoder decoder =
      media::start_clip_decoding(base::path_from_utf8(parsed->file), size.w, size.h, options);
  bool info_printed = false;
  // The info may not be there yet after a wait, so this is tried on every round until it succeeds
  // once. It runs before the frame is handled, so info that is ready precedes that frame's line.
  const auto print_info = [&] {
    if (info_printed) return;
    const std::optional<media::ClipInfo> info = decoder.info();
    if (!info) return;
    write_info(std::cout, *info);
    info_printed = true;
  };
  std::uint64_t delivered = 0;
  for (;;) {
    // One second is a polling interval, not a deadline: a wait without a frame goes round again
    // unless the decoder has ended or failed.
    std::optional<media::ReadyFrame> f = decoder.wait_frame(std::chrono::seconds(1));
    print_info();
    // The status is looked at only when no frame came, so a frame that was handed over is written
    // out before the end or a failure is acted on.
    if (!f) {
      const media::DecodeStatus status = decoder.status();
      if (status == media::DecodeStatus::failed) {
        std::cout << "the clip failed\n";
        return exit_refused;
      }
      if (status == media::DecodeStatus::ended) break;
      continue;
    }
    // Counts from 0, and the same index goes into the JSON line and both file names, which ties
    // them together.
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
    // Has to come last in the round: the frame is moved from here, and both writes above still
    // need its pixels.
    decoder.give_back(std::move(f->frame));
  }
  return exit_ok;
}

int run_probe(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {});
  if (!parsed || parsed->operands.size() != 1) {
    std::cerr << "probe: expected one file\n";
    return exit_usage;
  }
  const auto bytes = platform::read_file(base::path_from_utf8(parsed->operands[0]));
  if (!bytes) {
    // Wrapping the system's text in a MediaError of kind Io gives it the same display form as the
    // parser's errors; the exit code is what separates the two.
    std::cout << media::MediaError{media::MediaError::Kind::Io, bytes.error()}.display() << '\n';
    return exit_usage;
  }
  // `bytes` stays in scope until the movie is written, so the view passed here does not outlive
  // its data.
  auto movie = media::parse_mp4(as_bytes(*bytes));
  if (!movie) {
    std::cout << movie.error().display() << '\n';
    return exit_refused;
  }
  write_movie(std::cout, *movie);
  return exit_ok;
}

}  // namespace tool
