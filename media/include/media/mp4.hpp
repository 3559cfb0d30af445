// MP4 demuxer: the sample tables of every track of a whole file held in
// memory. Reads no payload; samples point back into the bytes by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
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

// The samples of one track, kept in the form the sample tables give them
// (chunk runs, timing runs, the size table as stored) and expanded one
// sample at a time: a track costs a few bytes per table entry, never per
// sample, whatever count its tables claim. Immutable; copies share.
class Mp4Samples {
 public:
  class Iterator;
  struct Tables;  // src/mp4_samples.hpp

  Mp4Samples() = default;
  explicit Mp4Samples(std::shared_ptr<const Tables> tables);
  // Exactly these samples, each its own chunk: for tracks made in code.
  static Mp4Samples from_list(std::span<const Mp4Sample> samples);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // `i` below size(). A few table look-ups: walk sample after sample with
  // the iterator instead.
  Mp4Sample operator[](std::size_t i) const;
  Mp4Sample back() const { return (*this)[size() - 1]; }
  Iterator begin() const;
  Iterator end() const;

 private:
  std::shared_ptr<const Tables> tables_;
};

// The samples in decode order, by value.
class Mp4Samples::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = Mp4Sample;
  using difference_type = std::ptrdiff_t;
  using reference = Mp4Sample;
  using pointer = void;

  Iterator() = default;
  Mp4Sample operator*() const;
  Iterator& operator++();
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

 private:
  friend struct Mp4Samples::Tables;

  // Where a walk stands in each table.
  struct Place {
    std::size_t chunk_run = 0;
    std::uint64_t chunk = 0;
    std::uint64_t in_chunk = 0;  // the sample's place in its chunk
    std::uint64_t offset = 0;
    std::size_t time_run = 0;
    std::uint64_t time = 0;
    std::size_t offset_run = 0;
  };
  Iterator(const Tables* tables, std::uint64_t index, const Place& place)
      : tables_(tables), index_(index), place_(place) {}

  const Tables* tables_ = nullptr;
  std::uint64_t index_ = 0;
  Place place_;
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
  Mp4Samples samples;  // decode order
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
