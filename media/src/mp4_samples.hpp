// The compact tables behind Mp4Samples, filled by the demuxer.
#pragma once

#include <cstdint>
#include <vector>

#include "media/mp4.hpp"

namespace media {

struct Mp4Samples::Tables {
  // Samples from first_sample on fill chunks first_chunk, first_chunk + 1,
  // ... (indices into chunk_offsets), samples_per_chunk each, up to the
  // next run.
  struct ChunkRun {
    std::uint64_t first_sample = 0;
    std::uint64_t first_chunk = 0;
    std::uint32_t samples_per_chunk = 0;
  };
  // decode_time = first_time + (i - first_sample) * delta, wrapping as the
  // running sum of the deltas does.
  struct TimeRun {
    std::uint64_t first_sample = 0;
    std::uint64_t first_time = 0;
    std::uint64_t delta = 0;
  };
  struct OffsetRun {
    std::uint64_t first_sample = 0;
    std::int64_t offset = 0;
  };
  // Every this many samples the start offset is kept, so that reaching a
  // sample deep inside a chunk of varying sizes adds up a few sizes only.
  static constexpr std::uint64_t mark_every = 64;

  std::uint64_t count = 0;
  std::uint32_t constant_size = 0;       // when not 0, every sample's size
  std::vector<std::uint8_t> size_table;  // else the sizes as stored, big-endian
  unsigned size_bits = 32;               // 4, 8, 16, 32 or 64 bits a size
  std::vector<std::uint64_t> chunk_offsets;
  // Runs start in order, the first at sample 0, whenever count > 0; every
  // sample's chunk lies inside chunk_offsets.
  std::vector<ChunkRun> chunk_runs;
  std::vector<std::uint64_t> marks;  // the offset of sample k * mark_every (varying sizes)
  // Both start at sample 0 when not empty; empty: every value is 0.
  std::vector<TimeRun> time_runs;
  std::vector<OffsetRun> offset_runs;

  std::uint64_t size_at(std::uint64_t i) const;
  // The iterator standing on sample i (i = count: the end).
  Iterator at(std::uint64_t i) const;
};

}  // namespace media
