// What loading and decoding a clip holds, against the file's size, for clips
// whose sample tables claim as many samples as their bytes allow.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "media/decode.hpp"
#include "peak_allocation.hpp"

namespace media {
namespace {

namespace fs = std::filesystem;
using namespace test;  // NOLINT(google-build-using-namespace): the box writer's vocabulary

constexpr std::size_t n = std::size_t{1} << 20;

// Every shape loads, publishes a time for each of its samples and then fails
// or ends (its samples are no AV1), holding at most a few times the file.
TEST(DecodeMemory, StaysWithinAFewTimesTheFile) {
  struct Shape {
    const char* name;
    std::function<void(TrackBoxes&)> change;
    std::size_t payload;  // bytes after moov
    std::size_t samples;  // 0: one per byte of the file
    std::function<std::uint64_t(std::size_t)> time_ms;
  };
  constexpr std::size_t listed = n / 20;  // a size, a time and an offset entry per sample
  const std::vector<Shape> shapes{
      {"one-byte samples, one per byte of the file",
       [](TrackBoxes& t) {
         t.sizes = full("stsz", 0, cat({u32(1), u32(0xffffffff)}));
         t.offsets = stco({0});
         t.stsc = stsc({{1, 0xffffffff}});
         t.stts = pairs("stts", 0, {{0xffffffff, 1}});
       },
       n, 0, [](std::size_t i) { return i; }},
      {"empty samples, two per byte of a 4-bit size table",
       [](TrackBoxes& t) {
         t.sizes = full("stz2", 0, cat({zeros(3), u8(4), u32(2 * n), zeros(n)}));
         t.offsets = stco({0});
         t.stsc = stsc({{1, 0xffffffff}});
         t.stts = pairs("stts", 0, {{0xffffffff, 1}});
       },
       0, 2 * n, [](std::size_t i) { return i; }},
      {"sizes of their own, a time and an offset entry per sample",
       [&](TrackBoxes& t) {
         Bytes sizes = cat({u32(0), u32(listed)});
         for (std::size_t i = 0; i < listed; ++i) {
           const Bytes s = u32(1 + i % 2);
           sizes.insert(sizes.end(), s.begin(), s.end());
         }
         t.sizes = full("stsz", 0, sizes);
         t.offsets = stco({0});
         t.stsc = stsc({{1, 0xffffffff}});
         t.stts = full("stts", 0, table_entries(listed, [](std::size_t) {
                         return cat({u32(1), u32(1)});
                       }));
         t.ctts = full("ctts", 0, table_entries(listed, [](std::size_t i) {
                         return cat({u32(1), u32(i % 2 * 3)});
                       }));
       },
       2 * listed, listed, [](std::size_t i) { return i + i % 2 * 3; }},
  };
  const fs::path path = fs::temp_directory_path() / "pondel_decode_memory.mp4";
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TrackBoxes track;
    shape.change(track);
    const Bytes file = movie(track.build(), 600, shape.payload);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const std::size_t samples = shape.samples == 0 ? file.size() : shape.samples;

    // The demuxer's tables alone, for the file already in memory.
    test_alloc::reset_peak();
    ASSERT_TRUE(parse_mp4(file));
    const std::size_t tables = test_alloc::peak_above_reset();

    test_alloc::reset_peak();
    {
      ClipDecoder decoder = start_clip_decoding(path, 8, 8);
      for (;;) {
        std::optional<ReadyFrame> f = decoder.wait_frame(std::chrono::seconds(60));
        if (!f) break;
        decoder.give_back(std::move(f->frame));
      }
      ASSERT_NE(decoder.status(), DecodeStatus::running) << "timed out";
      const std::optional<ClipInfo> known = decoder.info();
      if (!known) FAIL() << "no info";
      const ClipInfo& info = *known;
      ASSERT_EQ(info.frame_count, samples);
      ASSERT_EQ(info.frame_times_ms.size(), samples);
      std::size_t i = 0;
      for (const std::uint64_t t : info.frame_times_ms) {
        if (i % 4099 == 0 || i + 1 == samples) {
          ASSERT_EQ(t, shape.time_ms(i)) << i;
          ASSERT_EQ(info.frame_times_ms[i], t) << i;
        }
        ++i;
      }
      EXPECT_EQ(i, samples);
    }
    // The file read, its tables (which the demuxer's tests bound by the
    // file's size) and nothing per sample besides; dav1d's own memory (not
    // counted here) depends on the picture size alone.
    const std::size_t peak = test_alloc::peak_above_reset();
    EXPECT_LT(peak, file.size() + tables + (std::size_t{256} << 10))
        << peak << " bytes held for a file of " << file.size() << " with tables of " << tables;
  }
  fs::remove(path);
}

}  // namespace
}  // namespace media
