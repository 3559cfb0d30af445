/*
 * Parses an MP4 held in memory into a movie: its tracks, codecs, edit lists and compact sample
 * tables. parse_mp4 finds moov among the top-level boxes and hands its trak children to
 * read_track, which looks up nested boxes with find_child and reads their fields through Cursor.
 * Box bodies are views into the input bytes, so whatever the tables keep is copied out. The sample
 * tables must be filled in order: the sizes set the sample count, build_samples places that many
 * samples in chunks, and the time tables are cut to the same count. Errors travel back as values
 * through MEDIA_TRY and MEDIA_CHECK.
 */
#include "media/mp4.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "mp4_samples.hpp"

namespace media {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Type = std::array<char, 4>;

template <class T>
using Result = std::expected<T, MediaError>;

std::unexpected<MediaError> fail(std::string_view text) {
  return std::unexpected(unsupported(std::string(text)));
}

// The array of five chars is four letters plus the terminator, so a literal of another length does
// not compile.
constexpr Type type_of(const char (&s)[5]) {
  return {s[0], s[1], s[2], s[3]};
}

// The body is a view into the parent's bytes and starts after the header, whether that took 8 or
// 16 bytes.
struct Box {
  Type type{};
  Bytes body;
};

// A position within one box's bytes (or the whole file).
class Cursor {
 public:
  explicit Cursor(Bytes range) : range_(range) {}

  std::size_t remaining() const { return range_.size() - pos_; }
  Bytes rest() const { return range_.subspan(pos_); }

  // The next child box; nothing at the end (fewer than 8 bytes are ignored).
  Result<std::optional<Box>> next_box() {
    if (remaining() < 8) return std::nullopt;
    const std::uint8_t* p = range_.data() + pos_;
    const std::uint32_t size32 = be32(p);
    Box box;
    std::memcpy(box.type.data(), p + 4, 4);
    std::uint64_t size = 0;
    std::size_t header = 8;
    // A stored size of 0 means the box reaches to the end of its parent, and 1 means the real size
    // follows the type as 64 bits, which makes the header 16 bytes. Other values are the whole
    // size, header included.
    if (size32 == 0) {
      size = remaining();
    } else if (size32 == 1) {
      if (remaining() < 16) {
        pos_ = range_.size();
        return fail("a box's 64-bit size is cut");
      }
      size = (std::uint64_t{be32(p + 8)} << 32) | be32(p + 12);
      header = 16;
    } else {
      size = size32;
    }
    // A size below the header's, such as 4 with a header of 8, would make the subtraction below
    // wrap and could keep the cursor from moving past the box. Jumping to the end first means a
    // later next_box call reports no more boxes instead of reading the same bad header again.
    if (size > remaining() || size < header) {
      pos_ = range_.size();
      return fail("a box runs past the end of its parent");
    }
    box.body = range_.subspan(pos_ + header, static_cast<std::size_t>(size) - header);
    pos_ += static_cast<std::size_t>(size);
    return box;
  }

  // The length is compared as 64 bits before it is narrowed, so a huge count cannot be cut to a
  // small one. On failure the position stays where it was, and the result is a view, not a copy.
  Result<Bytes> take(std::uint64_t n) {
    if (n > remaining()) return fail("a box is cut");
    const Bytes out = range_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  Result<Bytes> skip(std::uint64_t n) { return take(n); }

  Result<std::uint8_t> read_u8() {
    auto b = take(1);
    if (!b) return std::unexpected(std::move(b.error()));
    return (*b)[0];
  }
  Result<std::uint16_t> read_u16() {
    auto b = take(2);
    if (!b) return std::unexpected(std::move(b.error()));
    return static_cast<std::uint16_t>(((*b)[0] << 8) | (*b)[1]);
  }
  Result<std::uint32_t> read_u32() {
    auto b = take(4);
    if (!b) return std::unexpected(std::move(b.error()));
    return be32(b->data());
  }
  Result<std::uint64_t> read_u64() {
    auto b = take(8);
    if (!b) return std::unexpected(std::move(b.error()));
    return (std::uint64_t{be32(b->data())} << 32) | be32(b->data() + 4);
  }

 private:
  static std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }

  Bytes range_;
  std::size_t pos_ = 0;
};

// The body of the first child of `type`; a header error met before it is the result.
Result<std::optional<Bytes>> find_child(Bytes range, Type type) {
  // The search begins at the front of the range with its own cursor, so callers can look up
  // children in an order other than the file's, and search the same range twice.
  Cursor c(range);
  for (;;) {
    auto box = c.next_box();
    if (!box) return std::unexpected(std::move(box.error()));
    const std::optional<Box>& child = *box;
    if (!child) return std::nullopt;
    if (child->type == type) return child->body;
  }
}

// Propagates the error of an expression of type Result<T>, else binds its value.
#define MEDIA_TRY(var, expr)                                                  \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)  // NOLINT(bugprone-macro-parentheses)

// This is one statement, so it can follow an if without braces, while MEDIA_TRY expands to several
// and declares names in the enclosing scope. The value of a successful result is dropped.
#define MEDIA_CHECK(expr)                                                         \
  do {                                                                            \
    auto check_result_ = (expr);                                                  \
    if (!check_result_) return std::unexpected(std::move(check_result_.error())); \
  } while (false)

// A missing edts or elst is not an error and gives an empty list, while a table that ends before
// its kept entries are read fails.
Result<std::vector<EditEntry>> read_edits(Bytes trak) {
  MEDIA_TRY(edts, find_child(trak, type_of("edts")));
  if (!edts) return std::vector<EditEntry>{};
  MEDIA_TRY(elst, find_child(*edts, type_of("elst")));
  if (!elst) return std::vector<EditEntry>{};
  Cursor c(*elst);
  MEDIA_TRY(version, c.read_u8());
  MEDIA_CHECK(c.skip(3));
  MEDIA_TRY(count, c.read_u32());
  // The stored count is not checked against the bytes present, so the cap also bounds the reserve
  // below. Entries past the first 1024 are left out without an error.
  const std::uint32_t kept = std::min<std::uint32_t>(count, 1024);
  std::vector<EditEntry> edits;
  edits.reserve(kept);
  for (std::uint32_t i = 0; i < kept; ++i) {
    EditEntry e;
    if (version == 1) {
      MEDIA_TRY(duration, c.read_u64());
      MEDIA_TRY(time, c.read_u64());
      e.segment_duration = duration;
      e.media_time = static_cast<std::int64_t>(time);
    } else {
      MEDIA_TRY(duration, c.read_u32());
      MEDIA_TRY(time, c.read_u32());
      e.segment_duration = duration;
      // The cast to 32 signed bits comes before the widening, so a stored 0xFFFFFFFF becomes -1,
      // the mark of an empty edit, and not 4294967295. The 64-bit form above gives the same -1.
      e.media_time = static_cast<std::int32_t>(time);
    }
    MEDIA_CHECK(c.skip(4));
    edits.push_back(e);
  }
  return edits;
}

struct Esds {
  std::uint8_t object_type = 0;
  std::vector<std::uint8_t> config;
};

// Walks the MPEG-4 descriptors as one flat sequence. For tags 3 and 4 only the fixed fields are
// consumed, so the descriptors nested in them come up as the next tags. The walk ends at tag 5,
// whose payload is the decoder configuration, and unknown tags are skipped by their length.
Result<Esds> read_esds(Bytes body) {
  Cursor c(body);
  MEDIA_CHECK(c.skip(4));
  Esds out;
  for (;;) {
    if (c.remaining() == 0) return fail("an esds box has no decoder specific info");
    MEDIA_TRY(tag, c.read_u8());
    std::uint32_t length = 0;
    // The length comes 7 bits a byte, high part first, and a set top bit means another byte
    // follows, up to four. The bytes 0x81 0x02 give (1 << 7) | 2 = 130.
    for (int i = 0; i < 4; ++i) {
      MEDIA_TRY(b, c.read_u8());
      length = (length << 7) | (b & 0x7fU);
      if ((b & 0x80U) == 0) break;
    }
    if (tag == 3) {
      MEDIA_CHECK(c.skip(2));
      MEDIA_TRY(flags, c.read_u8());
      // The three flag bits each announce an optional field, in this order: a 2-byte stream id, a
      // URL with a length byte before it, and a 2-byte clock stream id. They must be passed for
      // the next tag to be read from the right byte.
      if ((flags & 0x80U) != 0) MEDIA_CHECK(c.skip(2));
      if ((flags & 0x40U) != 0) {
        MEDIA_TRY(url_length, c.read_u8());
        MEDIA_CHECK(c.skip(url_length));
      }
      if ((flags & 0x20U) != 0) MEDIA_CHECK(c.skip(2));
    } else if (tag == 4) {
      MEDIA_TRY(object_type, c.read_u8());
      out.object_type = object_type;
      MEDIA_CHECK(c.skip(12));
    } else if (tag == 5) {
      MEDIA_TRY(config, c.take(length));
      out.config.assign(config.begin(), config.end());
      return out;
    } else {
      MEDIA_CHECK(c.skip(length));
    }
  }
}

// Unknown entry types give OtherCodec rather than an error, so a file with a track of another kind
// still parses. An mp4a entry, however, must have an esds with an AAC object type.
Result<TrackCodec> read_codec(const Box& entry) {
  Cursor c(entry.body);
  if (entry.type == type_of("av01")) {
    MEDIA_CHECK(c.skip(24));
    MEDIA_TRY(width, c.read_u16());
    MEDIA_TRY(height, c.read_u16());
    return Av1Codec{width, height};
  }
  if (entry.type != type_of("mp4a")) return OtherCodec{};
  MEDIA_CHECK(c.skip(8));
  MEDIA_TRY(sound_version, c.read_u16());
  MEDIA_CHECK(c.skip(14));
  MEDIA_TRY(rate, c.read_u32());
  // QuickTime sound entries of version 1 and 2 carry extra fields before their child boxes.
  // Without these skips the child search would take those fields for a box header.
  if (sound_version == 1) MEDIA_CHECK(c.skip(16));
  if (sound_version == 2) MEDIA_CHECK(c.skip(36));
  MEDIA_TRY(esds, find_child(c.rest(), type_of("esds")));
  if (!esds) {
    // QuickTime files may nest the esds in a wave box. The first search did not move the cursor,
    // so this one covers the same children.
    MEDIA_TRY(wave, find_child(c.rest(), type_of("wave")));
    if (wave) {
      MEDIA_TRY(inner, find_child(*wave, type_of("esds")));
      esds = inner;
    }
  }
  if (!esds) return fail("an mp4a track has no esds");
  MEDIA_TRY(parsed, read_esds(*esds));
  switch (parsed.object_type) {
    case 0x40:
    case 0x66:
    case 0x67:
    case 0x68:
      break;
    default: {
      static constexpr char digits[] = "0123456789abcdef";
      const std::string hex{digits[parsed.object_type >> 4], digits[parsed.object_type & 0x0f]};
      return fail("an mp4a track with object type 0x" + hex + ", not AAC");
    }
  }
  // The rate is 16.16 fixed point, so the whole hertz are in the upper half: 0xBB800000 gives
  // 48000.
  return AacCodec{std::move(parsed.config), rate >> 16};
}

using Tables = Mp4Samples::Tables;

// Fills the size table of `t` (and the sample count), keeping the table's
// bytes as stored.
Result<std::monostate> read_sizes(Bytes stbl, std::size_t file_length, Tables& t) {
  MEDIA_TRY(stsz, find_child(stbl, type_of("stsz")));
  if (stsz) {
    Cursor c(*stsz);
    MEDIA_CHECK(c.skip(4));
    MEDIA_TRY(sample_size, c.read_u32());
    MEDIA_TRY(count, c.read_u32());
    if (sample_size != 0) {
      t.constant_size = sample_size;
      // With one constant size there is no table whose length could bound the count. Samples of at
      // least one byte that do not overlap cannot outnumber the file's bytes, so this cap limits
      // the walk in build_samples.
      t.count = std::min<std::uint64_t>(count, file_length);
      return std::monostate{};
    }
    if (c.remaining() / 4 < count) return fail("the sample size table is cut");
    MEDIA_TRY(table, c.take(std::uint64_t{count} * 4));
    t.size_table.assign(table.begin(), table.end());
    t.size_bits = 32;
    t.count = count;
    return std::monostate{};
  }
  MEDIA_TRY(stz2, find_child(stbl, type_of("stz2")));
  if (!stz2) return fail("a track has no sample sizes");
  Cursor c(*stz2);
  MEDIA_CHECK(c.skip(7));
  MEDIA_TRY(field_size, c.read_u8());
  MEDIA_TRY(count, c.read_u32());
  if (field_size != 4 && field_size != 8 && field_size != 16) {
    return fail("stz2 has an unknown field size");
  }
  const std::uint64_t entries = count;
  // Two 4-bit sizes share a byte and an odd count rounds up, so 5 entries take 3 bytes. The 64-bit
  // arithmetic keeps the largest 32-bit count from wrapping.
  const std::uint64_t bytes = field_size == 4 ? (entries + 1) / 2 : entries * (field_size / 8U);
  if (bytes > c.remaining()) return fail(field_size == 4 ? "stz2 is cut" : "a box is cut");
  MEDIA_TRY(table, c.take(bytes));
  t.size_table.assign(table.begin(), table.end());
  t.size_bits = field_size;
  t.count = count;
  return std::monostate{};
}

// Prefers the 32-bit stco table and falls back to the 64-bit co64, widening both to 64 bits. The
// offsets count from the start of the file, not from a box.
Result<std::vector<std::uint64_t>> read_chunk_offsets(Bytes stbl) {
  MEDIA_TRY(stco, find_child(stbl, type_of("stco")));
  std::optional<Bytes> table = stco;
  const bool wide = !stco;
  if (wide) {
    MEDIA_TRY(co64, find_child(stbl, type_of("co64")));
    table = co64;
  }
  if (!table) return fail("a track has no chunk offsets");
  Cursor c(*table);
  MEDIA_CHECK(c.skip(4));
  MEDIA_TRY(count, c.read_u32());
  // Dividing the bytes left, rather than multiplying the count, cannot overflow, and it makes sure
  // the reserve below is no larger than the box can fill.
  if (c.remaining() / (wide ? 8 : 4) < count) return fail("the chunk offset table is cut");
  std::vector<std::uint64_t> offsets;
  offsets.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (wide) {
      MEDIA_TRY(o, c.read_u64());
      offsets.push_back(o);
    } else {
      MEDIA_TRY(o, c.read_u32());
      offsets.push_back(o);
    }
  }
  return offsets;
}

// One stsc entry as stored, with chunks numbered from 1. Tables::ChunkRun numbers them from 0 and
// adds the first sample.
struct ChunkRun {
  std::uint32_t first_chunk = 1;
  std::uint32_t samples_per_chunk = 0;
};

Result<std::vector<ChunkRun>> read_stsc(Bytes stbl) {
  MEDIA_TRY(stsc, find_child(stbl, type_of("stsc")));
  if (!stsc) return fail("a track has no stsc");
  Cursor c(*stsc);
  MEDIA_CHECK(c.skip(4));
  MEDIA_TRY(count, c.read_u32());
  if (c.remaining() / 12 < count) return fail("the sample-to-chunk table is cut");
  std::vector<ChunkRun> runs;
  runs.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    MEDIA_TRY(first, c.read_u32());
    MEDIA_TRY(per_chunk, c.read_u32());
    MEDIA_CHECK(c.skip(4));
    // A stored first chunk of 0 is raised to 1, because build_samples subtracts 1 from it and
    // would wrap. The 4 bytes skipped above are the sample description index, as read_track uses
    // the first description alone.
    runs.push_back({std::max<std::uint32_t>(first, 1), per_chunk});
  }
  return runs;
}

// The chunk runs for the sizes already in `t`, checked against the file.
Result<std::monostate> build_samples(std::vector<std::uint64_t> offsets,
                                     const std::vector<ChunkRun>& runs, std::size_t file_length,
                                     Tables& t) {
  const std::uint64_t n = t.count;
  const std::uint64_t chunks = offsets.size();
  std::uint64_t made = 0;
  for (std::size_t k = 0; k < runs.size() && made < n; ++k) {
    // Tables::at divides by samples_per_chunk, so a run of 0 must not reach the table. Skipping it
    // also keeps first_sample strictly rising from run to run.
    if (runs[k].samples_per_chunk == 0) continue;
    // A run lasts until the chunk before the next run's first one, or to the last chunk. With 4
    // chunks, 10 samples and entries (1, 3) and (3, 2), the first covers chunks 1 to 2 with 6
    // samples and the second chunks 3 to 4 with 4, stored as {0, 0, 3} and {6, 2, 2}.
    const std::uint64_t last = k + 1 == runs.size()
                                   ? chunks
                                   : std::min<std::uint64_t>(chunks, runs[k + 1].first_chunk - 1);
    if (runs[k].first_chunk > last) continue;
    // At most 2^32 chunks of fewer than 2^32 samples: no overflow.
    const std::uint64_t in_run = (last - runs[k].first_chunk + 1) * runs[k].samples_per_chunk;
    t.chunk_runs.push_back({made, runs[k].first_chunk - 1U, runs[k].samples_per_chunk});
    made += std::min(in_run, n - made);
  }
  // The offsets and the count must be in place before the walk, since the iterator reads both.
  // With a count of 0, at(0) returns the end without looking into the empty run table. The time
  // tables are still empty here, which the iterator reads as zeros.
  t.chunk_offsets = std::move(offsets);

  // Walk the samples made so far once: each must lie inside the file.
  t.count = made;
  const bool varying = t.constant_size == 0;
  std::uint64_t i = 0;
  for (auto it = t.at(0); i < made; ++it, ++i) {
    const Mp4Sample s = *it;
    // The first test keeps the sum in the second from wrapping round to a small value that would
    // pass.
    if (s.offset > std::numeric_limits<std::uint64_t>::max() - s.size ||
        s.offset + s.size > file_length) {
      return fail("a sample lies past the end of the file");
    }
    // Pushing in sample order puts the offset of sample 64 * k at marks[k], which is how
    // Tables::at finds it. Constant sizes need no marks, as the offset there is a multiplication.
    if (varying && i % Tables::mark_every == 0) t.marks.push_back(s.offset);
  }
  // The chunks hold fewer samples than the size table lists, so the remaining ones would have no
  // offset.
  if (made < n) return fail("the sample tables do not agree");
  return std::monostate{};
}

// Turns the stored pairs of count and delta into runs that carry their first sample and start
// time. The pairs (3, 10) and (2, 20) become {0, 0, 10} and {3, 30, 20}, so sample 4 decodes at 30
// + 1 * 20 = 50.
Result<std::monostate> read_stts(Bytes stbl, Tables& t) {
  MEDIA_TRY(stts, find_child(stbl, type_of("stts")));
  if (!stts) return fail("a track has no stts");
  Cursor c(*stts);
  MEDIA_CHECK(c.skip(4));
  MEDIA_TRY(count, c.read_u32());
  // Exactly what can be read, so a doubling never holds half as much again.
  t.time_runs.reserve(std::min<std::uint64_t>({count, c.remaining() / 8, t.count}) + 1);
  std::uint64_t time = 0;
  std::uint64_t next = 0;
  // Entries past the last sample are not read.
  for (std::uint32_t e = 0; e < count && next < t.count; ++e) {
    MEDIA_TRY(sample_count, c.read_u32());
    MEDIA_TRY(delta, c.read_u32());
    // An empty entry would give two runs the same first sample, and the iterator moves on by at
    // most one run a step.
    if (sample_count == 0) continue;
    const std::uint64_t used = std::min<std::uint64_t>(sample_count, t.count - next);
    t.time_runs.push_back({next, time, delta});
    next += used;
    time += used * delta;  // wraps as the running sum would
  }
  // Samples no entry reaches keep decode time 0.
  if (next < t.count && !t.time_runs.empty()) t.time_runs.push_back({next, 0, 0});
  return std::monostate{};
}

// Builds the composition offset runs the same way as read_stts. The box is optional, and without
// it the runs stay empty, which reads as offset 0 for every sample.
Result<std::monostate> read_ctts(Bytes stbl, Tables& t) {
  MEDIA_TRY(ctts, find_child(stbl, type_of("ctts")));
  std::uint64_t next = 0;
  if (ctts) {
    Cursor c(*ctts);
    MEDIA_TRY(version, c.read_u8());
    MEDIA_CHECK(c.skip(3));
    MEDIA_TRY(count, c.read_u32());
    t.offset_runs.reserve(std::min<std::uint64_t>({count, c.remaining() / 8, t.count}) + 1);
    for (std::uint32_t e = 0; e < count && next < t.count; ++e) {
      MEDIA_TRY(sample_count, c.read_u32());
      MEDIA_TRY(raw, c.read_u32());
      if (sample_count == 0) continue;
      // Version 1 stores signed offsets and the others are read as unsigned: 0xFFFFFFFF is -1 in
      // the first case and 4294967295 in the second.
      const std::int64_t offset =
          version == 1 ? std::int64_t{static_cast<std::int32_t>(raw)} : std::int64_t{raw};
      t.offset_runs.push_back({next, offset});
      next += std::min<std::uint64_t>(sample_count, t.count - next);
    }
  }
  if (next < t.count && !t.offset_runs.empty()) t.offset_runs.push_back({next, 0});
  return std::monostate{};
}

// One `trak`; nothing when it has no `mdia`.
Result<std::optional<Mp4Track>> read_track(Bytes trak, std::size_t file_length) {
  MEDIA_TRY(mdia, find_child(trak, type_of("mdia")));
  if (!mdia) return std::nullopt;
  Mp4Track track;
  MEDIA_TRY(edits, read_edits(trak));
  track.edits = std::move(edits);

  MEDIA_TRY(mdhd, find_child(*mdia, type_of("mdhd")));
  if (!mdhd) return fail("a track has no mdhd");
  {
    Cursor c(*mdhd);
    MEDIA_TRY(version, c.read_u8());
    MEDIA_CHECK(c.skip(3));
    // Version 1 widens the two timestamps before the timescale, and the duration after it, from 4
    // to 8 bytes each.
    if (version == 1) {
      MEDIA_CHECK(c.skip(16));
      MEDIA_TRY(timescale, c.read_u32());
      MEDIA_TRY(duration, c.read_u64());
      track.timescale = timescale;
      track.duration = duration;
    } else {
      MEDIA_CHECK(c.skip(8));
      MEDIA_TRY(timescale, c.read_u32());
      MEDIA_TRY(duration, c.read_u32());
      track.timescale = timescale;
      track.duration = duration;
    }
    if (track.timescale == 0) return fail("a track has no timescale");
  }

  MEDIA_TRY(hdlr, find_child(*mdia, type_of("hdlr")));
  // The handler type sits after 4 bytes of version and flags and 4 more bytes, hence the 12
  // needed. A missing or shorter hdlr leaves the track's kind at its default.
  if (hdlr && hdlr->size() >= 12) {
    const std::string_view handler(reinterpret_cast<const char*>(hdlr->data() + 8), 4);
    if (handler == "vide") track.kind = TrackKind::Video;
    if (handler == "soun") track.kind = TrackKind::Sound;
  }

  MEDIA_TRY(minf, find_child(*mdia, type_of("minf")));
  if (!minf) return fail("a track has no sample table");
  MEDIA_TRY(stbl, find_child(*minf, type_of("stbl")));
  if (!stbl) return fail("a track has no sample table");

  MEDIA_TRY(stsd, find_child(*stbl, type_of("stsd")));
  if (!stsd) return fail("a track has no sample description");
  {
    Cursor c(*stsd);
    MEDIA_CHECK(c.skip(4));
    MEDIA_TRY(count, c.read_u32());
    if (count == 0) return fail("a track has no sample description");
    MEDIA_TRY(entry, c.next_box());
    if (!entry) return fail("a sample description is cut");
    MEDIA_TRY(codec, read_codec(*entry));
    track.codec = std::move(codec);
  }

  // The tables are writable only while they are filled here, then Mp4Samples takes them as shared
  // and const. read_sizes must run first, because the later steps depend on the count it sets.
  auto tables = std::make_shared<Tables>();
  MEDIA_CHECK(read_sizes(*stbl, file_length, *tables));
  MEDIA_TRY(offsets, read_chunk_offsets(*stbl));
  MEDIA_TRY(runs, read_stsc(*stbl));
  MEDIA_CHECK(build_samples(std::move(offsets), runs, file_length, *tables));
  MEDIA_CHECK(read_stts(*stbl, *tables));
  MEDIA_CHECK(read_ctts(*stbl, *tables));
  track.samples = Mp4Samples(std::move(tables));
  return track;
}

}  // namespace

std::expected<Mp4Movie, MediaError> parse_mp4(std::span<const std::uint8_t> data) {
  std::optional<Bytes> moov;
  {
    Cursor top(data);
    for (;;) {
      MEDIA_TRY(box, top.next_box());
      if (!box) break;
      // A moof is refused even after a moov was found, so the scan goes on to the end of the file.
      // If there are several moov boxes, the last one is used.
      if (box->type == type_of("moof")) return fail("fragmented MP4 files are not supported");
      if (box->type == type_of("moov")) moov = box->body;
    }
  }
  if (!moov) return fail("no moov box: not an MP4 file");

  Mp4Movie movie;
  Cursor children(*moov);
  for (;;) {
    MEDIA_TRY(box, children.next_box());
    if (!box) break;
    if (box->type == type_of("mvhd")) {
      Cursor c(box->body);
      MEDIA_TRY(version, c.read_u8());
      MEDIA_CHECK(c.skip(3));
      MEDIA_CHECK(c.skip(version == 1 ? 16 : 8));
      MEDIA_TRY(timescale, c.read_u32());
      movie.movie_timescale = timescale;
    } else if (box->type == type_of("trak")) {
      // Sample offsets are positions in the whole file, so the limit passed on is the size of all
      // the data, not of moov.
      MEDIA_TRY(track, read_track(box->body, data.size()));
      if (track) movie.tracks.push_back(std::move(*track));
    }
  }
  if (movie.movie_timescale == 0) return fail("the movie has no timescale");
  return movie;
}

}  // namespace media
