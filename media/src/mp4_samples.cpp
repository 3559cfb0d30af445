/*
 * Gives random and sequential access to samples whose offsets, sizes and times are stored as runs
 * instead of one record each. Tables::at finds a sample's place by binary search in the runs, and
 * the iterator's ++ then carries that place forward one sample at a time without searching. Both
 * rely on runs that start at sample 0 and rise strictly. Tables come from the demuxer or from
 * from_list, and are shared and read-only afterwards.
 */
#include "mp4_samples.hpp"

#include <algorithm>
#include <cstdlib>

namespace media {
namespace {

using Tables = Mp4Samples::Tables;

// The last run starting at or before sample i (runs start in order at 0).
template <class Run>
std::size_t run_of(const std::vector<Run>& runs, std::uint64_t i) {
  // upper_bound gives the first run starting after i, so the one before it holds i. With runs at 0
  // and 6, sample 5 gives run 0 and sample 6 gives run 1. An empty list aborts.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), i,
                       [](std::uint64_t v, const Run& r) { return v < r.first_sample; });
  if (after == runs.begin()) std::abort();
  return static_cast<std::size_t>(after - runs.begin() - 1);
}

// Looking at just the next run is enough because the index moves by one and no run is empty. An
// empty list gives false.
template <class Run>
bool starts_here(const std::vector<Run>& runs, std::size_t run, std::uint64_t i) {
  return run + 1 < runs.size() && runs[run + 1].first_sample == i;
}

std::uint64_t big_endian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k)
    v = (v << 8) | p[k];
  return v;
}

}  // namespace

// The index is not checked, so it must be below count. With 4 bits a size, the even sample is in
// the high half: the byte 0x5A holds 5, then 10.
std::uint64_t Tables::size_at(std::uint64_t i) const {
  if (constant_size != 0) return constant_size;
  const auto at = static_cast<std::size_t>(i);
  switch (size_bits) {
    case 4: {
      const std::uint8_t b = size_table[at / 2];
      return at % 2 == 0 ? b >> 4 : b & 0x0fU;
    }
    case 8:
      return size_table[at];
    case 16:
      return big_endian(&size_table[at * 2], 2);
    case 32:
      return big_endian(&size_table[at * 4], 4);
    case 64:
      return big_endian(&size_table[at * 8], 8);
    default:
      std::abort();
  }
}

Mp4Samples::Iterator Tables::at(std::uint64_t i) const {
  if (i >= count) return {this, count, {}};
  Iterator::Place p;
  p.chunk_run = run_of(chunk_runs, i);
  const ChunkRun& run = chunk_runs[p.chunk_run];
  // For the run {6, 2, 2} and sample 9, into_run is 3, so the chunk is 2 + 3 / 2 = 3 and the place
  // in it is 1.
  const std::uint64_t into_run = i - run.first_sample;
  p.chunk = run.first_chunk + into_run / run.samples_per_chunk;
  p.in_chunk = into_run % run.samples_per_chunk;
  const std::uint64_t chunk_start = chunk_offsets[static_cast<std::size_t>(p.chunk)];
  if (p.in_chunk == 0) {
    p.offset = chunk_start;
  } else if (constant_size != 0) {
    p.offset = chunk_start + p.in_chunk * constant_size;
  } else {
    const std::uint64_t first_in_chunk = i - p.in_chunk;
    const std::uint64_t mark = i / mark_every * mark_every;
    std::uint64_t from = first_in_chunk;
    std::uint64_t offset = chunk_start;
    // A mark helps only inside the same chunk, as chunks need not be adjacent in the file. For
    // sample 200 in a chunk starting at sample 100, the mark at 192 leaves 8 sizes to add. If the
    // chunk starts at 195, the sum begins there.
    if (mark > first_in_chunk) {
      from = mark;
      offset = marks[static_cast<std::size_t>(mark / mark_every)];
    }
    for (std::uint64_t k = from; k < i; ++k)
      offset += size_at(k);
    p.offset = offset;
  }
  if (!time_runs.empty()) {
    p.time_run = run_of(time_runs, i);
    const TimeRun& t = time_runs[p.time_run];
    p.time = t.first_time + (i - t.first_sample) * t.delta;
  }
  if (!offset_runs.empty()) p.offset_run = run_of(offset_runs, i);
  return {this, i, p};
}

Mp4Sample Mp4Samples::Iterator::operator*() const {
  const auto& runs = tables_->offset_runs;
  return {place_.offset, tables_->size_at(index_), place_.time,
          runs.empty() ? 0 : runs[place_.offset_run].offset};
}

Mp4Samples::Iterator& Mp4Samples::Iterator::operator++() {
  const Tables& t = *tables_;
  // The size must be that of the sample being left, so it is added before the index moves.
  place_.offset += t.size_at(index_);
  ++index_;
  // At the end the place is left as it is, since moving it on could read past the tables.
  if (index_ >= t.count) return *this;

  // Chunk runs begin at a chunk's first sample, so a change of run needs checking only when a
  // chunk is full. A new run names its own first chunk, since runs may leave chunks out between
  // them.
  if (++place_.in_chunk == t.chunk_runs[place_.chunk_run].samples_per_chunk) {
    place_.in_chunk = 0;
    if (starts_here(t.chunk_runs, place_.chunk_run, index_)) {
      ++place_.chunk_run;
      place_.chunk = t.chunk_runs[place_.chunk_run].first_chunk;
    } else {
      ++place_.chunk;
    }
    place_.offset = t.chunk_offsets[static_cast<std::size_t>(place_.chunk)];
  }
  if (starts_here(t.time_runs, place_.time_run, index_)) {
    ++place_.time_run;
    place_.time = t.time_runs[place_.time_run].first_time;
  } else if (!t.time_runs.empty()) {
    place_.time += t.time_runs[place_.time_run].delta;
  }
  if (starts_here(t.offset_runs, place_.offset_run, index_)) ++place_.offset_run;
  return *this;
}

Mp4Samples::Mp4Samples(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

// Each sample becomes a chunk of its own with its own time and offset run, so arbitrary lists fit
// the tables. No sample lies deeper in a chunk than its start, so no marks are needed.
Mp4Samples Mp4Samples::from_list(std::span<const Mp4Sample> samples) {
  auto t = std::make_shared<Tables>();
  t->count = samples.size();
  t->size_bits = 64;
  t->chunk_runs.push_back({0, 0, 1});
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Mp4Sample& s = samples[i];
    // The highest byte goes first, as size_at reads the 64-bit sizes big-endian.
    for (int k = 7; k >= 0; --k)
      t->size_table.push_back(static_cast<std::uint8_t>(s.size >> (8 * k)));
    t->chunk_offsets.push_back(s.offset);
    t->time_runs.push_back({i, s.decode_time, 0});
    t->offset_runs.push_back({i, s.composition_offset});
  }
  return Mp4Samples(std::move(t));
}

std::size_t Mp4Samples::size() const {
  return tables_ ? static_cast<std::size_t>(tables_->count) : 0;
}

// Each call searches the runs anew and may add up to 63 sizes, so going through samples in order
// is cheaper with the iterator.
Mp4Sample Mp4Samples::operator[](std::size_t i) const {
  if (i >= size()) std::abort();
  return *tables_->at(i);
}

Mp4Samples::Iterator Mp4Samples::begin() const {
  return tables_ ? tables_->at(0) : Iterator();
}

Mp4Samples::Iterator Mp4Samples::end() const {
  return tables_ ? tables_->at(tables_->count) : Iterator();
}

}  // namespace media
