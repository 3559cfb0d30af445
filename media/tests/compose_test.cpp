#include "media/compose.hpp"

#include <array>
#include <random>

#include <gtest/gtest.h>

namespace media {
namespace {

// A picture held in vectors, with strides wider than the rows to catch stride mix-ups.
struct TestPicture {
  std::uint32_t w, h;
  Layout layout;
  std::vector<std::uint8_t> y, u, v;
  std::ptrdiff_t y_stride, c_stride;
  std::optional<SequenceColour> colour = SequenceColour{1, 0};

  TestPicture(std::uint32_t width, std::uint32_t height, Layout l)
      : w(width), h(height), layout(l), y_stride(width + 3) {
    const std::uint32_t sh = l == Layout::I444 ? 0 : 1;
    const std::uint32_t sv = l == Layout::I420 ? 1 : 0;
    cw = (w + sh) >> sh;
    ch = (h + sv) >> sv;
    c_stride = cw + 5;
    y.assign(static_cast<std::size_t>(y_stride) * h, 0);
    u.assign(static_cast<std::size_t>(c_stride) * ch, 128);
    v.assign(static_cast<std::size_t>(c_stride) * ch, 128);
  }
  void fill_luma_rows(std::uint32_t from, std::uint32_t to, std::uint8_t value) {
    for (std::uint32_t r = from; r < to; ++r) {
      std::fill_n(y.begin() + r * y_stride, w, value);
    }
  }
  PictureView view() const {
    PictureView p;
    p.width = w;
    p.height = h;
    p.layout = layout;
    p.luma = y.data();
    p.luma_stride = y_stride;
    if (layout != Layout::I400) {
      p.u = u.data();
      p.v = v.data();
      p.chroma_stride = c_stride;
    }
    p.colour = colour;
    return p;
  }
  std::uint32_t cw = 0, ch = 0;
};

FrameBuffer compose(const TestPicture& pic, std::uint32_t out_w, std::uint32_t out_h) {
  ComposerState state;
  FrameBuffer frame{{}, out_w, out_h};
  compose_picture(state, pic.view(), frame);
  return frame;
}

using Bgra = std::array<int, 4>;

Bgra pixel(const FrameBuffer& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.pixels[(std::size_t{y} * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_all(const FrameBuffer& f, Bgra want) {
  ASSERT_EQ(f.pixels.size(), std::size_t{f.width} * f.height * 4);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      EXPECT_EQ(pixel(f, x, y), want) << "at " << x << "," << y;
    }
  }
}

TEST(Compose, StackedExamples) {
  TestPicture white(4, 4, Layout::I420);
  white.fill_luma_rows(0, 4, 235);
  expect_all(compose(white, 4, 2), Bgra{255, 255, 255, 255});

  TestPicture clear = white;
  clear.fill_luma_rows(2, 4, 16);
  expect_all(compose(clear, 4, 2), Bgra{0, 0, 0, 0});

  // Full range, half alpha: colour 200 scaled by 128/255 (100.39) is 100.
  TestPicture half(4, 4, Layout::I420);
  half.colour = SequenceColour{1, 1};
  half.fill_luma_rows(0, 2, 200);
  half.fill_luma_rows(2, 4, 128);
  expect_all(compose(half, 4, 2), Bgra{100, 100, 100, 128});

  // I400 is grey whatever the matrix: (100 - 16) * 255/219 = 97.8.
  TestPicture grey(4, 4, Layout::I400);
  grey.fill_luma_rows(0, 2, 100);
  grey.fill_luma_rows(2, 4, 235);
  expect_all(compose(grey, 8, 3), Bgra{98, 98, 98, 255});

  // Colour with chroma: V above 128 pushes red up and green down.
  TestPicture red(8, 8, Layout::I420);
  // Y' = 130.41, V' = 72: R = 259.5 clamps to 255, G = 130.41 - 0.5329 * 72 = 92.04.
  red.fill_luma_rows(0, 4, 128);
  red.fill_luma_rows(4, 8, 235);
  std::fill(red.v.begin(), red.v.end(), 200);
  expect_all(compose(red, 8, 4), Bgra{130, 92, 255, 255});
}

TEST(Compose, OddHeightSkipsTheMiddleRow) {
  TestPicture p(4, 5, Layout::I444);
  p.fill_luma_rows(0, 1, 235);
  p.fill_luma_rows(1, 2, 126);  // (126 - 16) * 255/219 = 128.08
  p.fill_luma_rows(2, 3, 16);   // would make everything black or clear if read
  p.fill_luma_rows(3, 5, 235);
  const FrameBuffer f = compose(p, 4, 2);
  for (std::uint32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(pixel(f, x, 0), (Bgra{255, 255, 255, 255}));
    EXPECT_EQ(pixel(f, x, 1), (Bgra{128, 128, 128, 255}));
  }
}

// Width 6 from 4: pixels 0-3 go through the four-wide path (ties to even),
// 4 and 5 through the scalar one (ties up). Luma 10, 11, 10, 11 puts exact
// halves (10.5) at output positions 1 and 4.
TEST(Compose, WidthSixFromFourUsesBothRoundings) {
  TestPicture p(4, 4, Layout::I444);
  p.colour = SequenceColour{1, 1};
  for (std::uint32_t r = 0; r < 2; ++r) {
    for (std::uint32_t x = 0; x < 4; ++x)
      p.y[r * p.y_stride + x] = x % 2 == 0 ? 10 : 11;
  }
  p.fill_luma_rows(2, 4, 255);
  const FrameBuffer f = compose(p, 6, 2);
  const std::array<int, 6> want = {10, 10, 11, 10, 11, 11};
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(pixel(f, x, y), (Bgra{want[x], want[x], want[x], 255})) << x;
    }
  }
}

TEST(Compose, FiltersAreCachedPerGeometry) {
  TestPicture p(4, 4, Layout::I420);
  p.fill_luma_rows(0, 4, 235);
  ComposerState state;
  FrameBuffer a{{}, 4, 2};
  compose_picture(state, p.view(), a);
  compose_picture(state, p.view(), a);
  EXPECT_EQ(state.rebuilds, 1U);
  FrameBuffer b{{}, 3, 5};
  compose_picture(state, p.view(), b);
  EXPECT_EQ(state.rebuilds, 2U);
  EXPECT_EQ(state.h_luma.positions(), 3U);
  EXPECT_EQ(state.v_alpha.positions(), 5U);
  expect_all(b, Bgra{255, 255, 255, 255});
  // A change of layout alone also rebuilds.
  TestPicture q(4, 4, Layout::I444);
  q.fill_luma_rows(0, 4, 235);
  compose_picture(state, q.view(), b);
  EXPECT_EQ(state.rebuilds, 3U);
}

TEST(Compose, MakeFilter) {
  const ResampleFilter up = make_filter(2, 4, 0);
  EXPECT_EQ(up.taps, 2U);
  EXPECT_EQ(up.indices, (std::vector<std::uint32_t>{0, 0, 0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(up.weights, (std::vector<float>{1, 0, 0.75F, 0.25F, 0.25F, 0.75F, 1, 0}));
  EXPECT_FALSE(up.identity);

  EXPECT_TRUE(make_filter(5, 5, 0).identity);
  EXPECT_FALSE(make_filter(5, 5, 1).identity);
  EXPECT_TRUE(make_filter(0, 1, 0).identity);  // 0 counts as 1

  const ResampleFilter offset = make_filter(3, 3, 7);
  EXPECT_EQ(offset.indices, (std::vector<std::uint32_t>{7, 8, 9}));

  // Downscaling 10 to 3: tent weights over about +-3.3 samples, summing to 1,
  // edge taps folded onto the edge sample.
  const ResampleFilter down = make_filter(10, 3, 0);
  ASSERT_EQ(down.positions(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < down.taps; ++k) {
      sum += static_cast<double>(down.weights[i * down.taps + k]);
      EXPECT_LT(down.indices[i * down.taps + k], 10U);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
  EXPECT_EQ(down.indices[0], 0U);  // the first position starts at the edge
}

TEST(Compose, ColourMatrices) {
  const ColourMatrix none = colour_matrix(std::nullopt);
  const ColourMatrix bt709 = colour_matrix(SequenceColour{1, 0});
  const ColourMatrix unspecified = colour_matrix(SequenceColour{2, 0});
  for (const ColourMatrix& m : {bt709, unspecified}) {
    EXPECT_EQ(m.luma_offset, 16.0F);
    EXPECT_EQ(m.luma_scale, 1.1643835306167603F);
    EXPECT_EQ(m.cr_to_r, none.cr_to_r);
    EXPECT_EQ(m.cb_to_g, none.cb_to_g);
    EXPECT_EQ(m.cr_to_g, none.cr_to_g);
    EXPECT_EQ(m.cb_to_b, none.cb_to_b);
  }
  for (int mtrx : {5, 6}) {
    const ColourMatrix m = colour_matrix(SequenceColour{mtrx, 1});
    EXPECT_EQ(m.luma_offset, 0.0F);
    EXPECT_EQ(m.luma_scale, 1.0F);
    EXPECT_FLOAT_EQ(m.cr_to_r, 1.402F);
    EXPECT_FLOAT_EQ(m.cb_to_b, 1.772F);
    EXPECT_NEAR(m.cb_to_g, 0.344136, 1e-6);
    EXPECT_NEAR(m.cr_to_g, 0.714136, 1e-6);
  }
  EXPECT_EQ(colour_matrix(SequenceColour{9, 0}).cr_to_r, none.cr_to_r);  // BT.2020 reads as 709
}

// The four-wide and scalar conversions agree on everything but exact halves.
TEST(Compose, SimdAndScalarAgree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-20.0F, 280.0F);
  const ColourMatrix m = colour_matrix(SequenceColour{1, 0});
  std::vector<float> y(1024);
  std::vector<float> a(1024);
  std::vector<float> u(1024);
  std::vector<float> v(1024);
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = value(rng);
    a[i] = value(rng);
    u[i] = value(rng);
    v[i] = value(rng);
  }
  std::vector<std::uint8_t> simd(4096);
  std::vector<std::uint8_t> scalar(4096);
  convert_row(m, y, a, u, v, simd.data(), true);
  convert_row(m, y, a, u, v, scalar.data(), false);
  EXPECT_EQ(simd, scalar);

  // The vertical pass gives the same sums in its 16-, 4- and 1-column parts.
  constexpr std::size_t width = 37;
  std::vector<std::uint8_t> plane(std::size_t{3} * 40);
  for (auto& b : plane)
    b = static_cast<std::uint8_t>(rng());
  const std::vector<std::uint32_t> idx = {2, 0, 1};
  const std::vector<float> wts = {0.3F, 0.5F, 0.2F};
  std::vector<float> out(width);
  vertical_pass(idx, wts, PlaneView{plane.data(), 40, width, 3}, out);
  for (std::size_t x = 0; x < width; ++x) {
    float want = 0;
    for (std::size_t k = 0; k < 3; ++k)
      want += static_cast<float>(plane[std::size_t{idx[k]} * 40 + x]) * wts[k];
    EXPECT_EQ(out[x], want) << x;
  }

  // The horizontal pass, four outputs at a time, against the plain sums.
  std::vector<float> row(64);
  for (float& f : row)
    f = value(rng);
  for (const auto& [src, dst] :
       {std::pair{64U, 21U}, {21U, 64U}, {64U, 64U}, {13U, 6U}, {2U, 7U}}) {
    const ResampleFilter f = make_filter(src, dst, 0);
    std::vector<float> got(dst);
    horizontal_pass(f, row, got);
    std::vector<float> reversed(row.rbegin(), row.rend());
    std::vector<float> pair_a(dst);
    std::vector<float> pair_b(dst);
    std::vector<float> single_b(dst);
    std::vector<float> both(2 * row.size());
    interleave_rows(row, reversed, both);
    horizontal_pass_pair(f, lanes_of(f), both, pair_a, pair_b);
    horizontal_pass(f, reversed, single_b);
    EXPECT_EQ(pair_a, got);
    EXPECT_EQ(pair_b, single_b);
    for (std::size_t i = 0; i < dst; ++i) {
      float want = 0;
      if (f.taps == 1) {
        want = row[f.indices[i]];
      } else if (f.taps == 2) {
        want = f.weights[2 * i + 1] * row[f.indices[2 * i + 1]] +
               f.weights[2 * i] * row[f.indices[2 * i]];
      } else {
        for (std::size_t k = 0; k < f.taps; ++k)
          want += f.weights[i * f.taps + k] * row[f.indices[i * f.taps + k]];
      }
      EXPECT_EQ(got[i], want) << src << " to " << dst << " at " << i;
    }
  }
}

}  // namespace
}  // namespace media
