/*
 * Builds MP4 files in memory, box by box, and checks what parse_mp4 makes of them: the movie and
 * its tracks, or the text of a refusal. A test starts from a default TrackBoxes, changes the boxes
 * it is about, and wraps the result with movie() or its own moov. The default track has three
 * samples of 10, 20 and 30 bytes in chunks at 100 and 200, and many expected values below derive
 * from these. The sample tables are checked both by walking the range and by index, since the two
 * ways must agree. One test also measures memory through the counting operator new in
 * peak_allocation.cpp, which has to be linked into the program.
 */
#include "media/mp4.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "peak_allocation.hpp"

namespace media {
namespace {

using namespace media::test;  // NOLINT(google-build-using-namespace)

std::expected<Mp4Movie, MediaError> parse(const Bytes& b) {
  return parse_mp4(b);
}

// Walks the range from begin to end and gathers it in a vector, so that one comparison covers
// count, order and all the fields.
std::vector<Mp4Sample> listed(const Mp4Samples& samples) {
  return {samples.begin(), samples.end()};
}

// A file that parses yields "(parsed)", which matches no refusal text, so the comparison in the
// caller fails with a readable message. The error kind is checked here, so it holds for each case
// that goes through this function.
std::string refusal(const Bytes& b) {
  auto m = parse(b);
  if (m) return "(parsed)";
  EXPECT_EQ(m.error().kind, MediaError::Kind::Unsupported);
  return m.error().text;
}

TEST(Mp4, ReadsVideoAndSoundTracks) {
  TrackBoxes video;
  // A media time of -1 marks an empty edit, so this also shows that the field is read as signed.
  video.edts = edts({{300, -1}, {1200, 0}});
  video.ctts = pairs("ctts", 0, {{1, 80}, {2, 0}});
  TrackBoxes sound;
  sound.mdhd = mdhd(48000, 96000);
  sound.hdlr = hdlr("soun");
  // The two bytes are the decoder specific info. They must come back unchanged in AacCodec, next
  // to the rate of the mp4a entry.
  sound.stsd = stsd(mp4a(48000, esds(0x40, {0x11, 0x90})));
  sound.sizes = stsz({5, 5});
  sound.offsets = stco({300});
  // Both samples lie in the one chunk at 300, so the second starts at 300 + 5 = 305. With 1024
  // ticks per sample in stts its decode time is 1024.
  sound.stsc = stsc({{1, 2}});
  sound.stts = pairs("stts", 0, {{2, 1024}});
  const Bytes file = movie(cat({video.build(), sound.build()}));

  auto m = parse(file);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->movie_timescale, 600U);
  ASSERT_EQ(m->tracks.size(), 2U);
  const Mp4Track& v = m->tracks[0];
  EXPECT_EQ(v.kind, TrackKind::Video);
  EXPECT_EQ(v.codec, TrackCodec(Av1Codec{200, 400}));
  EXPECT_EQ(v.timescale, 1000U);
  EXPECT_EQ(v.duration, 400U);
  EXPECT_EQ(v.edits, (std::vector<EditEntry>{{300, -1}, {1200, 0}}));
  // Two samples in chunk 1 back to back, one in chunk 2.
  EXPECT_EQ(listed(v.samples),
            (std::vector<Mp4Sample>{{100, 10, 0, 80}, {110, 20, 40, 0}, {200, 30, 80, 0}}));
  const Mp4Track& s = m->tracks[1];
  EXPECT_EQ(s.kind, TrackKind::Sound);
  EXPECT_EQ(s.codec, TrackCodec(AacCodec{{0x11, 0x90}, 48000}));
  EXPECT_EQ(listed(s.samples), (std::vector<Mp4Sample>{{300, 5, 0, 0}, {305, 5, 1024, 0}}));
}

// The file is a function rather than bytes, so it is built inside the loop, where SCOPED_TRACE
// already names the case. The refusal is compared as a whole text, not as a prefix.
struct Case {
  const char* name;
  std::function<Bytes()> file;
  const char* refusal;
};

// Applies the change to a fresh default track, so no case sees what another one altered.
Bytes with_track(const std::function<void(TrackBoxes&)>& change) {
  TrackBoxes t;
  change(t);
  return t.build();
}

// Use this when the fault lies within the track; cases about movie-level boxes put their file
// together themselves.
Bytes with(const std::function<void(TrackBoxes&)>& change) {
  return movie(with_track(change));
}

// Every refusal the demuxer gives, each provoked by one change to a sound file.
TEST(Mp4, RefusesWithItsMessage) {
  // Some of the lambdas below capture this by reference, so it has to live until the loop at the
  // end has called them.
  const Bytes good_track = TrackBoxes{}.build();
  const std::vector<Case> cases = {
      {"no moov", [] { return box("ftyp", zeros(8)); }, "no moov box: not an MP4 file"},
      {"empty file", [] { return Bytes{}; }, "no moov box: not an MP4 file"},
      {"moof after a complete moov",
       [&] {
         return cat({movie(good_track), box("moof", zeros(8))});
       },
       "fragmented MP4 files are not supported"},
      {"mdat claims more than the file holds",
       [&] {
         // The size field claims 5000 bytes, while the box has 4 + 4 + 10 = 18 including its
         // header.
         return cat(
             {box("moov", cat({mvhd(600), good_track})), u32(5000), text("mdat"), zeros(10)});
       },
       "a box runs past the end of its parent"},
      {"box smaller than its header",
       [] {
         // A size counts the 8 header bytes too, so 4 cannot be valid, and stepping on by it would
         // land inside the header.
         return cat({u32(4), text("free"), zeros(8)});
       },
       "a box runs past the end of its parent"},
      {"64-bit size cut",
       [] {
         // A size of 1 announces a 64-bit size after the type. Four of its eight bytes are there.
         return cat({u32(1), text("mdat"), zeros(4)});
       },
       "a box's 64-bit size is cut"},
      {"no mvhd", [&] { return box("moov", good_track); }, "the movie has no timescale"},
      {"zero timescale", [&] { return movie(good_track, 0); }, "the movie has no timescale"},
      {"mvhd cut", [] { return box("moov", full("mvhd", 0, zeros(4))); }, "a box is cut"},
      {"no mdhd", [] { return with([](TrackBoxes& t) { t.mdhd.clear(); }); },
       "a track has no mdhd"},
      {"track timescale 0", [] { return with([](TrackBoxes& t) { t.mdhd = mdhd(0, 1); }); },
       "a track has no timescale"},
      {"no minf", [] { return with([](TrackBoxes& t) { t.has_minf = false; }); },
       "a track has no sample table"},
      {"no stbl", [] { return with([](TrackBoxes& t) { t.has_stbl = false; }); },
       "a track has no sample table"},
      {"no stsd", [] { return with([](TrackBoxes& t) { t.stsd.clear(); }); },
       "a track has no sample description"},
      {"stsd count 0", [] { return with([](TrackBoxes& t) { t.stsd = full("stsd", 0, u32(0)); }); },
       "a track has no sample description"},
      {"stsd without entry",
       [] { return with([](TrackBoxes& t) { t.stsd = full("stsd", 0, u32(1)); }); },
       "a sample description is cut"},
      {"av01 entry cut",
       [] { return with([](TrackBoxes& t) { t.stsd = stsd(box("av01", zeros(26))); }); },
       "a box is cut"},
      {"mp4a without esds",
       [] { return with([](TrackBoxes& t) { t.stsd = stsd(mp4a(44100, {})); }); },
       "an mp4a track has no esds"},
      {"esds without decoder specific info",
       [] {
         return with([](TrackBoxes& t) {
           // Tag 4 claims 13 bytes and has them: the object type and 12 more. It is thus complete
           // but leaves no room for a tag 5 inside, which is a different refusal from a cut one.
           t.stsd = stsd(mp4a(44100, full("esds", 0, cat({u8(4), u8(13), u8(0x40), zeros(12)}))));
         });
       },
       "an esds box has no decoder specific info"},
      {"esds descriptor cut",
       [] {
         return with([](TrackBoxes& t) {
           // Tag 5 claims 9 bytes and 2 follow.
           t.stsd = stsd(mp4a(44100, full("esds", 0, cat({u8(5), u8(9), zeros(2)}))));
         });
       },
       "a box is cut"},
      {"MP3 in MP4",
       [] { return with([](TrackBoxes& t) { t.stsd = stsd(mp4a(44100, esds(0x6b, {1}))); }); },
       "an mp4a track with object type 0x6b, not AAC"},
      {"no sample sizes", [] { return with([](TrackBoxes& t) { t.sizes.clear(); }); },
       "a track has no sample sizes"},
      {"stsz cut",
       [] {
         return with([](TrackBoxes& t) {
           // A common size of 0 means that one size per sample follows. The count says 3 and there
           // is one entry.
           t.sizes = full("stsz", 0, cat({u32(0), u32(3), u32(1)}));
         });
       },
       "the sample size table is cut"},
      {"stz2 4-bit cut",
       [] {
         return with([](TrackBoxes& t) {
           // Three 4-bit sizes need two bytes, as the odd one takes up half of the second; one
           // byte is given.
           t.sizes = full("stz2", 0, cat({zeros(3), u8(4), u32(3), u8(0x12)}));
         });
       },
       "stz2 is cut"},
      {"stz2 field size 12",
       [] {
         return with([](TrackBoxes& t) {
           // The sample count is 0, so the refusal comes from the field width itself and not from
           // reading any entry.
           t.sizes = full("stz2", 0, cat({zeros(3), u8(12), u32(0)}));
         });
       },
       "stz2 has an unknown field size"},
      {"no chunk offsets", [] { return with([](TrackBoxes& t) { t.offsets.clear(); }); },
       "a track has no chunk offsets"},
      {"stco cut",
       [] {
         return with([](TrackBoxes& t) { t.offsets = full("stco", 0, cat({u32(2), u32(0)})); });
       },
       "the chunk offset table is cut"},
      {"co64 cut",
       [] {
         // One 64-bit offset is claimed, and four of its eight bytes are present.
         return with([](TrackBoxes& t) { t.offsets = full("co64", 0, cat({u32(1), u32(0)})); });
       },
       "the chunk offset table is cut"},
      {"no stsc", [] { return with([](TrackBoxes& t) { t.stsc.clear(); }); },
       "a track has no stsc"},
      {"stsc cut",
       [] {
         return with([](TrackBoxes& t) {
           // An stsc entry has three 32-bit fields: first chunk, samples per chunk and description
           // index. The last one is missing here.
           t.stsc = full("stsc", 0, cat({u32(1), u32(1), u32(1)}));
         });
       },
       "the sample-to-chunk table is cut"},
      {"sample past the end",
       [] { return with([](TrackBoxes& t) {
              t.offsets = stco({100, 5000});
            }); },
       "a sample lies past the end of the file"},
      {"sample end overflows",
       [] {
         return with([](TrackBoxes& t) {
           // The second chunk starts at 2^64 - 6 and its sample is 30 bytes long, so a plain
           // 64-bit sum wraps round to 24 and would seem to lie inside the file. The check has to
           // hold without that wrap.
           t.offsets = full("co64", 0, cat({u32(2), u64(100), u64(~std::uint64_t{0} - 5)}));
         });
       },
       "a sample lies past the end of the file"},
      {"chunks describe too few samples",
       [] { return with([](TrackBoxes& t) {
              // Two chunks of one sample each place two samples, but there are three sizes.
              t.stsc = stsc({{1, 1}});
            }); },
       "the sample tables do not agree"},
      {"no stts", [] { return with([](TrackBoxes& t) { t.stts.clear(); }); },
       "a track has no stts"},
      {"stts cut",
       [] { return with([](TrackBoxes& t) {
              t.stts = full("stts", 0, cat({u32(1), u32(3)}));
            }); },
       "a box is cut"},
      {"header error inside a track",
       [] {
         // The bad size sits two levels down: 100 bytes claimed in a trak with 8 bytes of content.
         // The error must come out of the track and end the whole parse.
         return movie(box("trak", cat({u32(100), text("mdia")})));
       },
       "a box runs past the end of its parent"},
      // The first failing check wins: the sizes are looked at before the offsets.
      {"order of checks",
       [] {
         return with([](TrackBoxes& t) {
           t.sizes.clear();
           t.offsets.clear();
         });
       },
       "a track has no sample sizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.file()), c.refusal);
  }
}

TEST(Mp4, BoxBoundaries) {
  const Bytes track = TrackBoxes{}.build();
  // Fewer than 8 trailing bytes are ignored; size 0 runs to the end of the file.
  EXPECT_TRUE(parse(cat({movie(track), zeros(7)})));
  auto open_ended =
      parse(cat({box("moov", cat({mvhd(600), track})), u32(0), text("mdat"), zeros(400)}));
  // The default samples end at byte 230 at the latest, so the 400 bytes of mdat are enough to keep
  // them inside the file.
  ASSERT_TRUE(open_ended);
  EXPECT_EQ(open_ended->tracks.size(), 1U);
  // Size 0 inside moov runs to the end of moov: the track is still read.
  auto inner_zero =
      parse(cat({box("moov", cat({mvhd(600), u32(0), Bytes(track.begin() + 4, track.end())})),
                 box("mdat", zeros(400))}));
  // Skipping the first four bytes of the track drops its own size field, and u32(0) takes its
  // place; the type and the content stay as they were.
  ASSERT_TRUE(inner_zero) << inner_zero.error().text;
  EXPECT_EQ(inner_zero->tracks.size(), 1U);
  // A 64-bit size.
  const Bytes big = cat({u32(1), text("mdat"), u64(16 + 400), zeros(400)});
  // The 64-bit size covers the whole box: 4 bytes of short size, 4 of type, 8 of long size and
  // then the 400 of payload.
  EXPECT_TRUE(parse(cat({box("moov", cat({mvhd(600), track})), big})));
}

TEST(Mp4, MovieLevelChoices) {
  TrackBoxes other;
  // An unknown codec is no reason to refuse the file: the track is kept and marked OtherCodec.
  other.stsd = stsd(box("hvc1", zeros(80)));
  other.hdlr = full("hdlr", 0, zeros(4));  // too short to name a handler
  // The second moov is used; the trak without mdia is dropped; a later mvhd wins.
  const Bytes first = box("moov", cat({mvhd(600), TrackBoxes{}.build()}));
  const Bytes second =
      box("moov", cat({mvhd(1), box("trak", box("tkhd", zeros(80))), other.build(), mvhd(90000)}));
  auto m = parse(cat({first, second, box("mdat", zeros(400))}));
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->movie_timescale, 90000U);
  ASSERT_EQ(m->tracks.size(), 1U);
  // Both moov boxes would give one track, so the count alone does not tell which was used. The
  // codec does, as the first moov holds AV1.
  EXPECT_EQ(m->tracks[0].codec, TrackCodec(OtherCodec{}));
  EXPECT_EQ(m->tracks[0].kind, TrackKind::Other);
}

TEST(Mp4, TableEdgeCases) {
  {  // 3000 edits: the first 1024 are kept.
    std::vector<Edit> edits(3000, Edit{1, 0});
    // Index 1023 is the last edit that is kept. Its odd value shows that the list is cut at its
    // end and not thinned or shifted.
    edits[1023] = {7, 7};
    auto m = parse(with([&](TrackBoxes& t) { t.edts = test::edts(edits); }));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->tracks[0].edits.size(), 1024U);
    EXPECT_EQ(m->tracks[0].edits[1023], (EditEntry{7, 7}));
  }
  {  // Version 1 edits, with a 64-bit negative media time.
    // Version 1 stores duration and media time in 64 bits. A duration of 2^40 would be lost in a
    // 32-bit read, and a media time with all bits set must come out as -1.
    const Bytes elst =
        full("elst", 1, cat({u32(1), u64(1ULL << 40), u64(~std::uint64_t{0}), u32(0)}));
    auto m = parse(with([&](TrackBoxes& t) { t.edts = box("edts", elst); }));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tracks[0].edits, (std::vector<EditEntry>{{1ULL << 40, -1}}));
  }
  {  // A constant size with a huge count yields one sample per file byte at most.
    const Bytes file = with([](TrackBoxes& t) {
      // The size is 1 and the only chunk starts at 0, so sample i lies at byte i. The claimed
      // 1000000000 samples shrink to the file's length, and the last one sits on the last byte.
      t.sizes = full("stsz", 0, cat({u32(1), u32(1000000000)}));
      t.offsets = stco({0});
      t.stsc = stsc({{1, 0xffffffff}});
    });
    auto m = parse(file);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->tracks[0].samples.size(), file.size());
    EXPECT_EQ(m->tracks[0].samples.back().offset, file.size() - 1);
  }
  {  // first_chunk 0 counts as 1; stsc describing more samples than there are sizes.
    // Chunk 1 is said to hold five samples, but the sizes run out after three. They follow each
    // other at 100, 110 and 130, and the chunk at 200 is not reached.
    auto m = parse(with([](TrackBoxes& t) { t.stsc = stsc({{0, 5}}); }));
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(listed(m->tracks[0].samples),
              (std::vector<Mp4Sample>{{100, 10, 0, 0}, {110, 20, 40, 0}, {130, 30, 80, 0}}));
  }
  {  // Empty runs and runs with 0 samples per chunk contribute nothing.
    auto m = parse(with([](TrackBoxes& t) {
      t.offsets = stco({100, 200, 300});
      // A run ends just before the first chunk of the next entry. For {9,4} the next entry starts
      // at 3, so the run would end before it begins.
      t.stsc = stsc({{1, 0}, {2, 1}, {9, 4}, {3, 2}});
    }));
    ASSERT_TRUE(m) << m.error().text;
    // {1,0}: none; {2,1}: chunks 2..min(3, 8), one each; {9,4}: empty;
    // {3,2}: chunk 3 again, cut short once three samples exist.
    EXPECT_EQ(listed(m->tracks[0].samples),
              (std::vector<Mp4Sample>{{200, 10, 0, 0}, {300, 20, 40, 0}, {300, 30, 80, 0}}));
  }
  {  // stts short of the samples; ctts version 0 and version 1.
    auto v0 = parse(with([](TrackBoxes& t) {
      // One run covers the first sample alone. The samples after the end of the table get time 0
      // and do not carry on from 40.
      t.stts = pairs("stts", 0, {{1, 40}});
      // Version 0 offsets are unsigned, so 0xffffffff is 4294967295. The second run claims five
      // samples where two are left, and the surplus does no harm.
      t.ctts = pairs("ctts", 0, {{1, 0xffffffff}, {5, 2}});
    }));
    ASSERT_TRUE(v0);
    const auto& s = v0->tracks[0].samples;
    EXPECT_EQ(s[1].decode_time, 0U);
    EXPECT_EQ(s[2].decode_time, 0U);
    EXPECT_EQ(s[0].composition_offset, 4294967295);
    EXPECT_EQ(s[2].composition_offset, 2);
    // The same bits in version 1 are signed and mean -1. Samples beyond the table get offset 0.
    auto v1 = parse(with([](TrackBoxes& t) { t.ctts = pairs("ctts", 1, {{1, 0xffffffff}}); }));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->tracks[0].samples[0].composition_offset, -1);
    EXPECT_EQ(v1->tracks[0].samples[1].composition_offset, 0);
  }
  {  // stz2 in its three widths.
    // With 4-bit fields the high half of a byte comes first: 0x12 0x30 gives 1, 2, 3, and the low
    // half of the last byte is padding. The 300 in the 16-bit table does not fit in one byte, so
    // it shows that both are read.
    for (const auto& [sizes, expected] : std::vector<std::pair<Bytes, std::vector<std::uint64_t>>>{
             {cat({zeros(3), u8(4), u32(3), u8(0x12), u8(0x30)}), {1, 2, 3}},
             {cat({zeros(3), u8(8), u32(3), u8(1), u8(2), u8(3)}), {1, 2, 3}},
             {cat({zeros(3), u8(16), u32(3), u16(1), u16(2), u16(300)}), {1, 2, 300}}}) {
      auto m = parse(with([&](TrackBoxes& t) { t.sizes = full("stz2", 0, sizes); }));
      ASSERT_TRUE(m) << m.error().text;
      for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m->tracks[0].samples[i].size, expected[i]);
    }
  }
  {  // co64 offsets.
    auto m = parse(with([](TrackBoxes& t) {
      // With chunks at 1 and 2 the samples overlap each other and the boxes of the file. That is
      // accepted, since offsets are held only against the file's length.
      t.offsets = full("co64", 0, cat({u32(2), u64(1), u64(2)}));
    }));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tracks[0].samples[2].offset, 2U);
  }
}

// Reaching a sample directly and walking to it agree, also deep inside a
// long chunk of varying sizes and across runs of every table.
TEST(Mp4, SamplesReachedDirectlyOrWalkedAgree) {
  constexpr std::uint32_t chunks = 300;
  constexpr std::uint32_t spacing = 4000;
  const std::vector<std::uint32_t> per_chunk = [] {
    std::vector<std::uint32_t> v(chunks, 1);
    // 3 + 500 + 298 samples make 801. The long second chunk takes about 2000 bytes, as sizes
    // average 4, and so stays within the spacing of 4000.
    v[0] = 3;
    v[1] = 500;
    return v;
  }();
  std::vector<Mp4Sample> expected;
  for (std::uint32_t c = 0; c < chunks; ++c) {
    std::uint64_t offset = std::uint64_t{c} * spacing;
    for (std::uint32_t k = 0; k < per_chunk[c]; ++k) {
      const std::uint64_t i = expected.size();
      const std::uint64_t size = i % 7 + 1;
      // This mirrors the stts runs written below: 100 samples of 3 ticks reach 300, and from there
      // on each takes 5.
      const std::uint64_t time = i < 100 ? 3 * i : 300 + (i - 100) * 5;
      // This mirrors the ctts runs below: two samples at -5, ten at 7, and 0 once the table has
      // ended.
      const std::int64_t composition = i < 2 ? -5 : i < 12 ? 7 : 0;
      expected.push_back({offset, size, time, composition});
      offset += size;
    }
  }
  const auto file = with([&](TrackBoxes& t) {
    Bytes sizes = cat({zeros(3), u8(8), u32(expected.size())});
    for (const Mp4Sample& e : expected)
      sizes.push_back(static_cast<std::uint8_t>(e.size));
    t.sizes = full("stz2", 0, sizes);
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t c = 0; c < chunks; ++c)
      offsets.push_back(c * spacing);
    t.offsets = stco(offsets);
    // The last run has no successor, so it reaches to the last chunk, 300.
    t.stsc = stsc({{1, 3}, {2, 500}, {3, 1}});
    // The run of 0 samples must be passed over without adding its 9 ticks. The last run claims
    // 1000 samples although 701 are left.
    t.stts = pairs("stts", 0, {{100, 3}, {0, 9}, {1000, 5}});
    t.ctts = pairs("ctts", 1, {{2, static_cast<std::uint32_t>(-5)}, {10, 7}});
  });
  // The last chunk starts at 299 * 4000, so the file is padded by chunks * spacing bytes to hold
  // the samples.
  auto m = parse(cat({file, zeros(std::size_t{chunks} * spacing)}));
  ASSERT_TRUE(m) << m.error().text;
  const Mp4Samples& samples = m->tracks[0].samples;
  EXPECT_EQ(listed(samples), expected);
  ASSERT_EQ(samples.size(), expected.size());
  // Indexing goes straight to sample i, whereas listed() above stepped through the range. An
  // assertion is used so that the first mismatch ends the test.
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(samples[i], expected[i]) << "sample " << i;
}

// Whatever count the tables claim, a parse holds a few bytes per table
// entry, never a record per sample: shapes that each make many samples.
TEST(Mp4, SampleTablesCostTheirEntriesNotTheirSamples) {
  constexpr std::size_t n = std::size_t{1} << 20;
  struct Shape {
    const char* name;
    std::function<void(TrackBoxes&)> change;
    std::size_t payload;         // bytes after moov
    double bytes_per_file_byte;  // the bound on what the parse holds
  };
  const std::vector<Shape> shapes{
      {"one-byte samples, one per byte of the file",
       [](TrackBoxes& t) {
         // There are over a million samples here, yet the bound is about 1% of the file plus 4096
         // bytes, some 15 kB.
         t.sizes = full("stsz", 0, cat({u32(1), u32(0xffffffff)}));
         t.offsets = stco({0});
         t.stsc = stsc({{1, 0xffffffff}});
         t.stts = pairs("stts", 0, {{0xffffffff, 1}});
       },
       n, 0.01},
      {"empty samples, two per byte of a 4-bit size table",
       [](TrackBoxes& t) {
         // n bytes of table hold 2 * n sizes, all of them 0. The bound of 1.5 leaves room for the
         // table once, but not for even one byte per sample.
         t.sizes = full("stz2", 0, cat({zeros(3), u8(4), u32(2 * n), zeros(n)}));
         t.offsets = stco({0});
         t.stsc = stsc({{1, 0xffffffff}});
         t.stts = pairs("stts", 0, {{0xffffffff, 1}});
       },
       0, 1.5},
      {"a chunk, a size, a time and an offset entry per sample",
       [&](TrackBoxes& t) {
         // Each of the 32768 samples costs 4 + 4 + 8 + 8 = 24 bytes in the tables, so the bound of
         // 3 allows about 72 bytes per sample.
         const std::size_t count = n / 32;
         t.sizes = full("stsz", 0,
                        cat({u32(0), table_entries(count, [](std::size_t) { return u32(0); })}));
         // Offset i is at most 32767, well inside a file of more than 700 kB, so the empty samples
         // pass the range check.
         t.offsets = full("stco", 0, table_entries(count, [](std::size_t i) { return u32(i); }));
         t.stsc = stsc({{1, 1}});
         t.stts = full("stts", 0, table_entries(count, [](std::size_t i) {
                         return cat({u32(1), u32(i)});
                       }));
         t.ctts = full("ctts", 0, table_entries(count, [](std::size_t i) {
                         return cat({u32(1), u32(i)});
                       }));
       },
       0, 3.0},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Bytes file = movie(with_track(shape.change), 600, shape.payload);
    // The file is built before this call, so its bytes belong to the base and are not counted as
    // the parser's.
    test_alloc::reset_peak();
    auto m = parse(file);
    // The peak is read before any assertion, so that what gtest allocates for its messages cannot
    // enter the figure.
    const std::size_t peak = test_alloc::peak_above_reset();
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_LT(static_cast<double>(peak),
              shape.bytes_per_file_byte * static_cast<double>(file.size()) + 4096)
        << peak << " bytes held for a file of " << file.size();
    // The samples are all there, walked and reached directly alike.
    const Mp4Samples& samples = m->tracks[0].samples;
    ASSERT_GE(samples.size(), n / 32);
    std::size_t walked = 0;
    for (const Mp4Sample s : samples) {
      // Looking up one sample in 4099, and the last, keeps the test short. As 4099 is odd, the
      // probes do not stay at one position within blocks of a power-of-two length.
      if (walked % 4099 == 0 || walked + 1 == samples.size()) {
        ASSERT_EQ(s, samples[walked]);
      }
      ++walked;
    }
    EXPECT_EQ(walked, samples.size());
  }
}

TEST(Mp4, SoundEntries) {
  // esds inside wave; a version-1 sound entry with its 16 extra bytes; the
  // other MPEG-2 AAC object types; a long-form descriptor length.
  const Bytes in_wave = mp4a(22050, box("wave", cat({box("frma", text("mp4a")), esds(0x67, {7})})));
  // The rate field is 16.16 fixed point, hence the shift. The 16 zero bytes after it belong to
  // version 1; without skipping them the parser would look for esds in the wrong place.
  const Bytes v1 =
      box("mp4a",
          cat({zeros(8), u16(1), zeros(14), u32(44100U << 16), zeros(16), esds(0x66, {1, 2, 3})}));
  // Each length byte carries seven bits, and its top bit says that another follows, so 0x80 0x02
  // before the last two bytes means 2. The flags 0xe0 announce all three optional fields, an id, a
  // string with its length and a second id, which must be skipped before tag 4.
  const Bytes long_length = mp4a(
      8000,
      full("esds", 0, cat({u8(3),    u8(0x80), u8(0x80),  u8(0x1b), u16(0), u8(0xe0),
                           u16(0),   u8(2),    u16(0),    u16(0),   u8(4),  u8(0x8e),
                           u8(0x01), u8(0x68), zeros(12), u8(6),    u8(1),  u8(9),  // skipped tag
                           u8(5),    u8(0x80), u8(0x02),  u8(4),    u8(5)})));
  const std::vector<std::pair<Bytes, AacCodec>> cases = {
      {in_wave, {{7}, 22050}}, {v1, {{1, 2, 3}, 44100}}, {long_length, {{4, 5}, 8000}}};
  for (const auto& c : cases) {
    const Bytes& entry = c.first;
    const AacCodec& codec = c.second;
    auto m = parse(with([&](TrackBoxes& t) {
      t.stsd = stsd(entry);
      // The default handler names a video track, so the handler is changed together with the
      // sample entry.
      t.hdlr = hdlr("soun");
    }));
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->tracks[0].codec, TrackCodec(codec));
  }
}

TEST(Mp4, ErrorDisplay) {
  // The text after the prefix is what the parser reports in MediaError::text; display() puts the
  // prefix for the kind in front.
  EXPECT_EQ(unsupported("no moov box: not an MP4 file").display(),
            "unsupported file: no moov box: not an MP4 file");
  EXPECT_EQ((MediaError{MediaError::Kind::Io, "gone"}).display(), "cannot read the file: gone");
  EXPECT_EQ((MediaError{MediaError::Kind::Decode, "bad"}).display(), "cannot decode the file: bad");
}

}  // namespace
}  // namespace media
