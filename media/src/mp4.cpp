#include "media/mp4.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace media {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Type = std::array<char, 4>;

template <class T>
using Result = std::expected<T, MediaError>;

std::unexpected<MediaError> fail(std::string_view text) {
  return std::unexpected(unsupported(std::string(text)));
}

constexpr Type type_of(const char (&s)[5]) {
  return {s[0], s[1], s[2], s[3]};
}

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
    if (size > remaining() || size < header) {
      pos_ = range_.size();
      return fail("a box runs past the end of its parent");
    }
    box.body = range_.subspan(pos_ + header, static_cast<std::size_t>(size) - header);
    pos_ += static_cast<std::size_t>(size);
    return box;
  }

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

#define MEDIA_CHECK(expr)                                                         \
  do {                                                                            \
    auto check_result_ = (expr);                                                  \
    if (!check_result_) return std::unexpected(std::move(check_result_.error())); \
  } while (false)

Result<std::vector<EditEntry>> read_edits(Bytes trak) {
  MEDIA_TRY(edts, find_child(trak, type_of("edts")));
  if (!edts) return std::vector<EditEntry>{};
  MEDIA_TRY(elst, find_child(*edts, type_of("elst")));
  if (!elst) return std::vector<EditEntry>{};
  Cursor c(*elst);
  MEDIA_TRY(version, c.read_u8());
  MEDIA_CHECK(c.skip(3));
  MEDIA_TRY(count, c.read_u32());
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

Result<Esds> read_esds(Bytes body) {
  Cursor c(body);
  MEDIA_CHECK(c.skip(4));
  Esds out;
  for (;;) {
    if (c.remaining() == 0) return fail("an esds box has no decoder specific info");
    MEDIA_TRY(tag, c.read_u8());
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      MEDIA_TRY(b, c.read_u8());
      length = (length << 7) | (b & 0x7fU);
      if ((b & 0x80U) == 0) break;
    }
    if (tag == 3) {
      MEDIA_CHECK(c.skip(2));
      MEDIA_TRY(flags, c.read_u8());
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
  if (sound_version == 1) MEDIA_CHECK(c.skip(16));
  if (sound_version == 2) MEDIA_CHECK(c.skip(36));
  MEDIA_TRY(esds, find_child(c.rest(), type_of("esds")));
  if (!esds) {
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
  return AacCodec{std::move(parsed.config), rate >> 16};
}

// The sample size table, either one size for all or one entry per sample.
struct Sizes {
  std::uint64_t count = 0;
  std::uint32_t constant = 0;
  std::vector<std::uint32_t> table;
  std::uint64_t at(std::uint64_t i) const {
    return constant != 0 ? constant : table[static_cast<std::size_t>(i)];
  }
};

Result<Sizes> read_sizes(Bytes stbl, std::size_t file_length) {
  MEDIA_TRY(stsz, find_child(stbl, type_of("stsz")));
  Sizes sizes;
  if (stsz) {
    Cursor c(*stsz);
    MEDIA_CHECK(c.skip(4));
    MEDIA_TRY(sample_size, c.read_u32());
    MEDIA_TRY(count, c.read_u32());
    if (sample_size != 0) {
      sizes.constant = sample_size;
      sizes.count = std::min<std::uint64_t>(count, file_length);
      return sizes;
    }
    if (c.remaining() / 4 < count) return fail("the sample size table is cut");
    sizes.table.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      MEDIA_TRY(s, c.read_u32());
      sizes.table.push_back(s);
    }
    sizes.count = count;
    return sizes;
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
  const Bytes table = c.rest();
  sizes.table.reserve(std::min<std::uint64_t>(count, std::uint64_t{table.size()} * 2));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (field_size == 4) {
      if (i / 2 >= table.size()) return fail("stz2 is cut");
      const std::uint8_t b = table[i / 2];
      sizes.table.push_back(i % 2 == 0 ? b >> 4 : b & 0x0fU);
    } else if (field_size == 8) {
      MEDIA_TRY(s, c.read_u8());
      sizes.table.push_back(s);
    } else {
      MEDIA_TRY(s, c.read_u16());
      sizes.table.push_back(s);
    }
  }
  sizes.count = count;
  return sizes;
}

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
    runs.push_back({std::max<std::uint32_t>(first, 1), per_chunk});
  }
  return runs;
}

Result<std::vector<Mp4Sample>> build_samples(const Sizes& sizes,
                                             const std::vector<std::uint64_t>& offsets,
                                             const std::vector<ChunkRun>& runs,
                                             std::size_t file_length) {
  const std::uint64_t n = sizes.count;
  const std::uint64_t chunks = offsets.size();
  std::vector<Mp4Sample> samples;
  // Only what the file could describe: table sizes are bounded by their own
  // bytes, and samples of one constant size cannot outnumber what fits.
  samples.reserve(static_cast<std::size_t>(
      sizes.constant != 0 ? std::min<std::uint64_t>(n, file_length / sizes.constant) : n));
  for (std::size_t k = 0; k < runs.size() && samples.size() < n; ++k) {
    if (runs[k].samples_per_chunk == 0) continue;
    const std::uint64_t last = k + 1 == runs.size()
                                   ? chunks
                                   : std::min<std::uint64_t>(chunks, runs[k + 1].first_chunk - 1);
    for (std::uint64_t chunk = runs[k].first_chunk; chunk <= last && samples.size() < n; ++chunk) {
      std::uint64_t offset = offsets[static_cast<std::size_t>(chunk - 1)];
      for (std::uint32_t s = 0; s < runs[k].samples_per_chunk && samples.size() < n; ++s) {
        const std::uint64_t size = sizes.at(samples.size());
        if (offset > std::numeric_limits<std::uint64_t>::max() - size ||
            offset + size > file_length) {
          return fail("a sample lies past the end of the file");
        }
        samples.push_back({offset, size, 0, 0});
        offset += size;
      }
    }
  }
  if (samples.size() < n) return fail("the sample tables do not agree");
  return samples;
}

Result<std::monostate> read_stts(Bytes stbl, std::vector<Mp4Sample>& samples) {
  MEDIA_TRY(stts, find_child(stbl, type_of("stts")));
  if (!stts) return fail("a track has no stts");
  Cursor c(*stts);
  MEDIA_CHECK(c.skip(4));
  MEDIA_TRY(count, c.read_u32());
  std::uint64_t time = 0;
  std::size_t next = 0;
  // Entries past the last sample are not read.
  for (std::uint32_t e = 0; e < count && next < samples.size(); ++e) {
    MEDIA_TRY(sample_count, c.read_u32());
    MEDIA_TRY(delta, c.read_u32());
    for (std::uint32_t i = 0; i < sample_count && next < samples.size(); ++i) {
      samples[next++].decode_time = time;
      time += delta;
    }
  }
  return std::monostate{};
}

Result<std::monostate> read_ctts(Bytes stbl, std::vector<Mp4Sample>& samples) {
  MEDIA_TRY(ctts, find_child(stbl, type_of("ctts")));
  if (!ctts) return std::monostate{};
  Cursor c(*ctts);
  MEDIA_TRY(version, c.read_u8());
  MEDIA_CHECK(c.skip(3));
  MEDIA_TRY(count, c.read_u32());
  std::size_t next = 0;
  for (std::uint32_t e = 0; e < count && next < samples.size(); ++e) {
    MEDIA_TRY(sample_count, c.read_u32());
    MEDIA_TRY(raw, c.read_u32());
    const std::int64_t offset =
        version == 1 ? std::int64_t{static_cast<std::int32_t>(raw)} : std::int64_t{raw};
    for (std::uint32_t i = 0; i < sample_count && next < samples.size(); ++i) {
      samples[next++].composition_offset = offset;
    }
  }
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

  MEDIA_TRY(sizes, read_sizes(*stbl, file_length));
  MEDIA_TRY(offsets, read_chunk_offsets(*stbl));
  MEDIA_TRY(runs, read_stsc(*stbl));
  MEDIA_TRY(samples, build_samples(sizes, offsets, runs, file_length));
  MEDIA_CHECK(read_stts(*stbl, samples));
  MEDIA_CHECK(read_ctts(*stbl, samples));
  track.samples = std::move(samples);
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
      MEDIA_TRY(track, read_track(box->body, data.size()));
      if (track) movie.tracks.push_back(std::move(*track));
    }
  }
  if (movie.movie_timescale == 0) return fail("the movie has no timescale");
  return movie;
}

}  // namespace media
