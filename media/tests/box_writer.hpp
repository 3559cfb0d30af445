// A tiny MP4 box writer for building demuxer inputs byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace media::test {

using Bytes = std::vector<std::uint8_t>;

// Emits the low n bytes of v, highest first. be(0x1234, 2) gives 12 34; a value too wide for n
// loses its upper bytes, so be(300, 1) gives 2C. n may be at most 8, since a larger shift of a
// 64-bit value is undefined.
inline Bytes be(std::uint64_t v, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes u8(std::uint64_t v) {
  return be(v, 1);
}
inline Bytes u16(std::uint64_t v) {
  return be(v, 2);
}
inline Bytes u32(std::uint64_t v) {
  return be(v, 4);
}
inline Bytes u64(std::uint64_t v) {
  return be(v, 8);
}
inline Bytes zeros(std::size_t n) {
  return Bytes(n, 0);  // NOLINT(modernize-return-braced-init-list): n zeros, not {n, 0}
}
inline Bytes text(std::string_view s) {
  return {s.begin(), s.end()};
}

// An empty part adds nothing, which is how an optional box is left out of its parent.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A table's entry count, then `count` entries made by `entry(i)`: the body
// of a generated sample table of any length.
template <class Entry>
Bytes table_entries(std::size_t count, Entry entry) {
  Bytes b = u32(count);
  // Room for the count and 8 bytes an entry; longer entries only make the vector grow again.
  b.reserve(4 + count * 8);
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes e = entry(i);
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

// The size field counts its own four bytes and the type's four, so 400 body bytes give a size of
// 408. Nothing pads or checks the type, which must be exactly four characters.
inline Bytes box(std::string_view type, const Bytes& body) {
  return cat({u32(body.size() + 8), text(type), body});
}

// Version and flags, then the body.
inline Bytes full(std::string_view type, int version, const Bytes& body) {
  return box(type, cat({u8(version), zeros(3), body}));
}

// Version 0 layout: two 32-bit times, the timescale, then a zero duration. The body ends there,
// shorter than a complete mvhd.
inline Bytes mvhd(std::uint32_t timescale) {
  return full("mvhd", 0, cat({zeros(8), u32(timescale), u32(0)}));
}
inline Bytes mdhd(std::uint32_t timescale, std::uint32_t duration) {
  return full("mdhd", 0, cat({zeros(8), u32(timescale), u32(duration), zeros(4)}));
}
inline Bytes hdlr(std::string_view handler) {
  return full("hdlr", 0, cat({zeros(4), text(handler), zeros(12), u8(0)}));
}
// The 78 bytes of a visual sample entry, 24 + 2 + 2 + 50, with width and height at offset 24 and
// no child boxes after them.
inline Bytes av01(std::uint16_t w, std::uint16_t h) {
  return box("av01", cat({zeros(24), u16(w), u16(h), zeros(50)}));
}
// Three nested descriptors, built from the inside out because each length counts what it encloses.
// For a 2-byte config the lengths are 2, then 13 + 4 = 17, then 3 + 19 = 22. Each is written as
// one byte, so it must stay below 128: the top bit would announce another length byte.
inline Bytes esds(std::uint8_t object_type, const Bytes& config) {
  const Bytes dsi = cat({u8(5), u8(config.size()), config});
  const Bytes dcd = cat({u8(4), u8(13 + dsi.size()), u8(object_type), zeros(12), dsi});
  const Bytes es = cat({u8(3), u8(3 + dcd.size()), u16(1), u8(0), dcd});
  return full("esds", 0, es);
}
// The rate is 16.16 fixed point: 48000 fits, while 65536 or more would lose its upper bits in the
// 32-bit shift.
inline Bytes mp4a(std::uint32_t rate, const Bytes& children) {
  return box("mp4a", cat({zeros(8), u16(0), zeros(14), u32(rate << 16), children}));
}
inline Bytes stsd(const Bytes& entry) {
  return full("stsd", 0, cat({u32(1), entry}));
}
// The leading zero is the common sample size; zero says that a size for each sample follows.
inline Bytes stsz(const std::vector<std::uint32_t>& sizes) {
  Bytes b = cat({u32(0), u32(sizes.size())});
  for (auto s : sizes)
    b = cat({b, u32(s)});
  return full("stsz", 0, b);
}
inline Bytes stco(const std::vector<std::uint32_t>& offsets) {
  Bytes b = u32(offsets.size());
  for (auto o : offsets)
    b = cat({b, u32(o)});
  return full("stco", 0, b);
}
// A run of chunks with the same sample count, from first_chunk (counted from 1) until the next run
// starts.
struct Run {
  std::uint32_t first_chunk, per_chunk;
};
// The final 1 in each entry picks the first sample description, the only one stsd() writes.
inline Bytes stsc(const std::vector<Run>& runs) {
  Bytes b = u32(runs.size());
  for (auto r : runs)
    b = cat({b, u32(r.first_chunk), u32(r.per_chunk), u32(1)});
  return full("stsc", 0, b);
}
struct Pair {
  std::uint32_t count, value;
};
// Serves tables made of a count and a 32-bit value, such as stts and ctts. The version is a
// parameter because ctts reads its offsets as signed in version 1.
inline Bytes pairs(std::string_view type, int version, const std::vector<Pair>& entries) {
  Bytes b = u32(entries.size());
  for (auto e : entries)
    b = cat({b, u32(e.count), u32(e.value)});
  return full(type, version, b);
}
// The duration is in movie timescale units, media_time in those of the track's mdhd.
struct Edit {
  std::uint32_t duration;
  std::int32_t media_time;
};
// The cast keeps the two's complement bits, so a media_time of -1, an empty edit, is written as FF
// FF FF FF. 0x10000 is a playback rate of 1.0.
inline Bytes edts(const std::vector<Edit>& edits) {
  Bytes b = u32(edits.size());
  for (auto e : edits) {
    b = cat({b, u32(e.duration), u32(static_cast<std::uint32_t>(e.media_time)), u32(0x10000)});
  }
  return box("edts", full("elst", 0, b));
}

// A track whose boxes can each be replaced or left out (empty bytes).
struct TrackBoxes {
  Bytes edts;
  Bytes mdhd = test::mdhd(1000, 400);
  Bytes hdlr = test::hdlr("vide");
  Bytes stsd = test::stsd(av01(200, 400));
  // The default tables agree on three samples: chunk 1 holds the 10 and 20 byte ones at file
  // offsets 100 and 110, chunk 2 the 30 byte one at 200. Replacing one table alone makes them
  // disagree.
  Bytes sizes = stsz({10, 20, 30});
  Bytes offsets = stco({100, 200});
  Bytes stsc = test::stsc({{1, 2}, {2, 1}});
  Bytes stts = pairs("stts", 0, {{3, 40}});
  Bytes ctts;
  bool has_stbl = true;
  bool has_minf = true;
  bool has_mdia = true;

  // Each flag drops a box with all it holds: without stbl an empty minf remains, and without mdia
  // only the edit list is left in trak.
  Bytes build() const {
    Bytes stbl = cat({stsd, sizes, offsets, stsc, stts, ctts});
    Bytes minf = has_stbl ? box("stbl", stbl) : Bytes{};
    Bytes mdia = cat({mdhd, hdlr, has_minf ? box("minf", minf) : Bytes{}});
    return box("trak", cat({edts, has_mdia ? box("mdia", mdia) : Bytes{}}));
  }
};

// ftyp, moov (mvhd then the tracks), and an mdat that makes the file long
// enough for the samples above.
inline Bytes movie(const Bytes& tracks, std::uint32_t timescale = 600, std::size_t payload = 400) {
  return cat({box("ftyp", text("isom\0\0\0\0")), box("moov", cat({mvhd(timescale), tracks})),
              box("mdat", zeros(payload))});
}

}  // namespace media::test
