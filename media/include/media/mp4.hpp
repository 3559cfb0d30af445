// MP4 demuxer: the sample tables of every track of a whole file held in
// memory. Reads no payload; samples point back into the bytes by offset.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "media/error.hpp"

namespace media {

struct EditEntry {
  std::uint64_t segment_duration = 0;  // movie timescale
  std::int64_t media_time = 0;         // track timescale; negative: an empty edit
  friend bool operator==(const EditEntry&, const EditEntry&) = default;
};

struct Mp4Sample {
  std::uint64_t offset = 0;  // absolute, in the file
  std::uint64_t size = 0;
  std::uint64_t decode_time = 0;
  std::int64_t composition_offset = 0;
  friend bool operator==(const Mp4Sample&, const Mp4Sample&) = default;
};

enum class TrackKind : std::uint8_t { Video, Sound, Other };

struct Av1Codec {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const Av1Codec&, const Av1Codec&) = default;
};

struct AacCodec {
  std::vector<std::uint8_t> decoder_config;  // the AudioSpecificConfig
  std::uint32_t sample_rate = 0;             // integer part of the entry's rate
  friend bool operator==(const AacCodec&, const AacCodec&) = default;
};

struct OtherCodec {
  friend bool operator==(const OtherCodec&, const OtherCodec&) = default;
};

using TrackCodec = std::variant<OtherCodec, Av1Codec, AacCodec>;

struct Mp4Track {
  std::vector<EditEntry> edits;
  std::vector<Mp4Sample> samples;  // decode order
  TrackCodec codec;
  std::uint64_t duration = 0;  // track timescale
  std::uint32_t timescale = 1;
  TrackKind kind = TrackKind::Other;
};

struct Mp4Movie {
  std::vector<Mp4Track> tracks;
  std::uint32_t movie_timescale = 0;
};

// Every failure is of kind Unsupported. The caller keeps `data` alive for as
// long as it reads samples.
std::expected<Mp4Movie, MediaError> parse_mp4(std::span<const std::uint8_t> data);

}  // namespace media
