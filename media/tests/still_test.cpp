#include "media/still.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include "peak_allocation.hpp"
#include "platform/files.hpp"
#include "resample.hpp"

namespace media {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PngSpec {
  std::uint32_t width = 1, height = 1;
  std::uint8_t depth = 8, colour_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  Bytes raw{};  // rows of samples (16-bit ones in host order)
  std::vector<std::array<std::uint8_t, 3>> palette{};
  Bytes palette_alpha{};
  std::optional<std::array<std::uint16_t, 3>> key{};  // tRNS of grey (first value) or RGB
  std::uint8_t interlace = SPNG_INTERLACE_NONE;
};

Bytes encode(const PngSpec& s) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = s.width;
  ihdr.height = s.height;
  ihdr.bit_depth = s.depth;
  ihdr.color_type = s.colour_type;
  ihdr.interlace_method = s.interlace;
  spng_set_ihdr(ctx, &ihdr);
  if (!s.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(s.palette.size());
    for (std::size_t i = 0; i < s.palette.size(); ++i) {
      plte.entries[i] = {s.palette[i][0], s.palette[i][1], s.palette[i][2], 255};
    }
    spng_set_plte(ctx, &plte);
  }
  if (!s.palette_alpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(s.palette_alpha.size());
    std::copy(s.palette_alpha.begin(), s.palette_alpha.end(), trns.type3_alpha);
    spng_set_trns(ctx, &trns);
  }
  if (s.key) {
    spng_trns trns{};
    trns.gray = (*s.key)[0];
    trns.red = (*s.key)[0];
    trns.green = (*s.key)[1];
    trns.blue = (*s.key)[2];
    spng_set_trns(ctx, &trns);
  }
  EXPECT_EQ(spng_encode_image(ctx, s.raw.data(), s.raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0);
  std::size_t len = 0;
  int err = 0;
  auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  Bytes out(buf, buf + len);
  std::free(buf);  // NOLINT(cppcoreguidelines-no-malloc)
  spng_ctx_free(ctx);
  return out;
}

Bytes chunk(const char* type, const Bytes& body) {
  Bytes c = {static_cast<std::uint8_t>(body.size() >> 24),
             static_cast<std::uint8_t>(body.size() >> 16),
             static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  for (int i = 0; i < 4; ++i)
    c.push_back(static_cast<std::uint8_t>(type[i]));
  for (const std::uint8_t b : body)
    c.push_back(b);
  const uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
  for (int i = 3; i >= 0; --i)
    c.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return c;
}

using Bgra = std::array<int, 4>;
std::vector<Bgra> pixels(const FrameBuffer& f) {
  std::vector<Bgra> out;
  for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
    out.push_back({f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]});
  }
  return out;
}

std::vector<Bgra> draw(const PngSpec& s, std::uint32_t w, std::uint32_t h) {
  auto f = decode_still_bytes(encode(s), w, h);
  EXPECT_TRUE(f) << f.error().display();
  if (!f) return {};
  EXPECT_EQ(f->width, w);
  EXPECT_EQ(f->height, h);
  return pixels(*f);
}

TEST(Still, Pixels) {
  EXPECT_EQ(draw({.raw = {255, 0, 0, 255}}, 2, 2), std::vector<Bgra>(4, Bgra{0, 0, 255, 255}));
  // Colour under zero alpha is premultiplied (and clamped) away.
  EXPECT_EQ(draw({.raw = {255, 255, 255, 0}}, 1, 1), std::vector<Bgra>{Bgra({0, 0, 0, 0})});
  // Grey with alpha keeps its level in all three channels: 200 * 128/255 = 100.4.
  EXPECT_EQ(draw({.colour_type = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, .raw = {200, 128}}, 1, 1),
            std::vector<Bgra>{Bgra({100, 100, 100, 128})});
  // Plain grey and RGB are opaque.
  EXPECT_EQ(draw({.colour_type = SPNG_COLOR_TYPE_GRAYSCALE, .raw = {77}}, 1, 1),
            std::vector<Bgra>{Bgra({77, 77, 77, 255})});
  EXPECT_EQ(draw({.colour_type = SPNG_COLOR_TYPE_TRUECOLOR, .raw = {1, 2, 3}}, 1, 1),
            std::vector<Bgra>{Bgra({3, 2, 1, 255})});
  // 16-bit samples keep the high byte (0x12ff is 0x12, not 0x13 nor 0xff); the
  // encoder takes host-order samples.
  EXPECT_EQ(
      draw({.depth = 16, .colour_type = SPNG_COLOR_TYPE_GRAYSCALE, .raw = {0xff, 0x12}}, 1, 1),
      std::vector<Bgra>{Bgra({0x12, 0x12, 0x12, 255})});
  // A palette is expanded with its tRNS alpha: entry 1 is half transparent blue.
  EXPECT_EQ(draw({.width = 2,
                  .colour_type = SPNG_COLOR_TYPE_INDEXED,
                  .raw = {0, 1},
                  .palette = {{{10, 20, 30}}, {{0, 0, 255}}},
                  .palette_alpha = {255, 102}},
                 2, 1),
            (std::vector<Bgra>{{30, 20, 10, 255}, {102, 0, 0, 102}}));
  // A key colour in tRNS is transparent in grey and RGB images too.
  EXPECT_EQ(draw({.width = 2,
                  .colour_type = SPNG_COLOR_TYPE_TRUECOLOR,
                  .raw = {0, 255, 0, 0, 254, 0},
                  .key = {{0, 255, 0}}},
                 2, 1),
            (std::vector<Bgra>{{0, 0, 0, 0}, {0, 254, 0, 255}}));
  EXPECT_EQ(
      draw(
          {.width = 2, .colour_type = SPNG_COLOR_TYPE_GRAYSCALE, .raw = {0, 1}, .key = {{0, 0, 0}}},
          2, 1),
      (std::vector<Bgra>{{0, 0, 0, 0}, {1, 1, 1, 255}}));
  // Two opaque pixels, black and white, stretched to four: linear between centres.
  EXPECT_EQ(draw({.width = 2, .raw = {0, 0, 0, 255, 255, 255, 255, 255}}, 4, 1),
            (std::vector<Bgra>{
                {0, 0, 0, 255}, {64, 64, 64, 255}, {191, 191, 191, 255}, {255, 255, 255, 255}}));
}

// The resize as a pass over the whole premultiplied float image: vertical
// sums of source rows, then horizontal sums, as the still is defined.
std::vector<Bgra> whole_image_resize(const PngSpec& s, std::uint32_t width, std::uint32_t height) {
  const std::size_t w = s.width;
  std::vector<float> image(s.raw.size());
  for (std::size_t i = 0; i < s.raw.size(); i += 4) {
    const float a = static_cast<float>(s.raw[i + 3]) / 255.0F;
    for (int c = 0; c < 3; ++c)
      image[i + c] = static_cast<float>(s.raw[i + c]) * a;
    image[i + 3] = s.raw[i + 3];
  }
  const ResampleFilter vf = make_filter(s.height, height, 0);
  const ResampleFilter hf = make_filter(s.width, width, 0);
  const auto byte = [](float c, float alpha) {
    return static_cast<int>(
        std::min(std::max(std::min(std::max(c, 0.0F), alpha) + 0.5F, 0.0F), 255.0F));
  };
  std::vector<Bgra> out;
  std::vector<float> row(w * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0F);
    for (std::size_t k = 0; k < vf.taps; ++k) {
      const float wt = vf.weights[y * vf.taps + k];
      if (wt == 0.0F) continue;
      for (std::size_t i = 0; i < w * 4; ++i)
        row[i] += image[vf.indices[y * vf.taps + k] * w * 4 + i] * wt;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      std::array<float, 4> sum{};
      for (std::size_t k = 0; k < hf.taps; ++k) {
        const std::size_t at = static_cast<std::size_t>(hf.indices[x * hf.taps + k]) * 4;
        const float wt = hf.weights[x * hf.taps + k];
        for (std::size_t c = 0; c < 4; ++c) {
          sum[c] += row[at + c] * wt;
        }
      }
      const float alpha = std::clamp(sum[3], 0.0F, 255.0F);
      out.push_back({byte(sum[2], alpha), byte(sum[1], alpha), byte(sum[0], alpha),
                     static_cast<int>(std::min(std::max(alpha + 0.5F, 0.0F), 255.0F))});
    }
  }
  return out;
}

TEST(Still, RowByRowResizeMatchesTheWholeImage) {
  std::mt19937 random(5);
  PngSpec image{.width = 37, .height = 53};
  image.raw.resize(std::size_t{37} * 53 * 4);
  for (std::uint8_t& b : image.raw)
    b = static_cast<std::uint8_t>(random());
  for (const std::uint8_t interlace : {SPNG_INTERLACE_NONE, SPNG_INTERLACE_ADAM7}) {
    image.interlace = interlace;
    // Down and up on each side, and a size that keeps one side.
    for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {5, 4}, {1, 1}, {80, 200}, {37, 9}, {12, 53}}) {
      EXPECT_EQ(draw(image, w, h), whole_image_resize(image, w, h))
          << w << "x" << h << (interlace != 0 ? " interlaced" : "");
    }
  }
}

TEST(Still, ALargeStillHoldsOnlyTheRowsInUse) {
  // 2000 x 2000 is 16 MB as RGBA and 64 MB as a float image.
  PngSpec image{.width = 2000, .height = 2000};
  image.raw.resize(std::size_t{2000} * 2000 * 4);
  for (std::size_t i = 0; i < image.raw.size(); ++i)
    image.raw[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i / 4) % 2000 * 255 / 1999);
  const Bytes png = encode(image);
  image.raw = {};
  test_alloc::reset_peak();
  const auto frame = decode_still_bytes(png, 200, 200);
  const std::size_t peak = test_alloc::peak_above_reset();
  ASSERT_TRUE(frame) << frame.error().display();
  EXPECT_LT(peak, std::size_t{2} << 20) << peak << " bytes held";
  // A grey ramp from black on the left to white on the right, opaque.
  const std::vector<Bgra> px = pixels(*frame);
  EXPECT_LE(px[0][0], 2);
  EXPECT_GE(px[199][0], 253);
  EXPECT_EQ(px[100][3], 255);
}

TEST(Still, Refusals) {
  const auto dir = std::filesystem::temp_directory_path() / "pondel_still_test";
  std::filesystem::create_directories(dir);

  // The size is checked before the file is looked for.
  for (const auto& [w, h, text] :
       std::vector<std::tuple<std::uint32_t, std::uint32_t, const char*>>{
           {0, 0, "cannot draw at 0x0"},
           {16385, 1, "cannot draw at 16385x1"},
           {1, 16385, "cannot draw at 1x16385"}}) {
    auto f = decode_still((dir / "absent.png").string(), w, h);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), unsupported(text));
  }
  auto missing = decode_still((dir / "absent.png").string(), 4, 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, MediaError::Kind::Io);
  EXPECT_EQ(missing.error().display(),
            "cannot read the file: " + platform::read_file(dir / "absent.png").error());
  // A folder opens but cannot be read: the system's words, not a crash.
  auto folder = decode_still(dir, 4, 4);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), (MediaError{MediaError::Kind::Io, platform::read_file(dir).error()}));

  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes empty = signature;
  for (const Bytes& c :
       {chunk("IHDR", {0, 0, 0, 0, 0, 0, 0, 1, 8, 6, 0, 0, 0}), chunk("IEND", {})}) {
    empty.insert(empty.end(), c.begin(), c.end());
  }
  auto e = decode_still_bytes(empty, 4, 4);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), unsupported("the PNG is empty"));

  // Not a PNG, and a PNG cut in its image data: the decoder's own words, as decode errors.
  const Bytes whole =
      encode({.width = 64, .height = 64, .raw = Bytes(std::size_t{64} * 64 * 4, 9)});
  ASSERT_GT(whole.size(), 20U);
  const Bytes cut(whole.begin(), whole.end() - 20);
  for (const Bytes& bad : {Bytes{1, 2, 3}, cut}) {
    auto f = decode_still_bytes(bad, 4, 4);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, MediaError::Kind::Decode);
    EXPECT_FALSE(f.error().text.empty());
  }

  // A header claiming a huge image is refused before anything is allocated.
  Bytes huge = signature;
  for (const Bytes& c :
       {chunk("IHDR", {0, 1, 0, 0, 0, 1, 0, 0, 8, 6, 0, 0, 0}), chunk("IEND", {})}) {
    huge.insert(huge.end(), c.begin(), c.end());
  }
  auto h = decode_still_bytes(huge, 4, 4);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), unsupported("the PNG is too large"));

  // One that claims 262150 x 5 pixels and ends before its first row: refused
  // holding one row's bytes (1 MB), no filters or float rows for the claim.
  Bytes claims = signature;
  for (const Bytes& c : {chunk("IHDR", {0, 4, 0, 6, 0, 0, 0, 5, 8, 6, 0, 0, 0}),
                         chunk("IDAT", {0x78, 0x9c, 0x62, 0x00}), chunk("IEND", {})}) {
    claims.insert(claims.end(), c.begin(), c.end());
  }
  test_alloc::reset_peak();
  auto cut_short = decode_still_bytes(claims, 64, 64);
  EXPECT_LT(test_alloc::peak_above_reset(), std::size_t{3} << 19);
  ASSERT_FALSE(cut_short);
  EXPECT_EQ(cut_short.error().kind, MediaError::Kind::Decode);

  // From a file: the same as from memory.
  const auto path = dir / "red.png";
  const Bytes red = encode({.raw = {255, 0, 0, 255}});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(red.data()), static_cast<std::streamsize>(red.size()));
  auto f = decode_still(path.string(), 1, 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(pixels(*f), std::vector<Bgra>{Bgra({0, 0, 255, 255})});
  std::filesystem::remove_all(dir);
}

TEST(Still, StraightPngRoundTrip) {
  // Premultiplied (100, 50, 0, 128) is straight (199, 100, 0, 128) and back.
  const FrameBuffer frame{{0, 50, 100, 128, 0, 0, 0, 0}, 2, 1};
  auto png = encode_png_straight(frame);
  ASSERT_TRUE(png);
  auto back = decode_still_bytes(*png, 2, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(pixels(*back), (std::vector<Bgra>{{0, 50, 100, 128}, {0, 0, 0, 0}}));
}

}  // namespace
}  // namespace media
