// pondel-tool probe FILE
//   The demuxer's view of an MP4 file as one JSON object.
// Refusals print the media error's display text on standard output and exit 1.
#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "command.hpp"
#include "io.hpp"
#include "media/mp4.hpp"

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

}  // namespace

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
