/*
 * Checks compose_picture, which turns a stacked picture, colour in the upper half and alpha as
 * luma in the lower, into a scaled premultiplied BGRA frame. Small pictures with pixel values
 * worked out by hand come first, then the filter and matrix builders and the single row passes.
 * The remaining tests compare whole frames byte for byte with reference_compose, over random
 * planes and over pictures decoded from clips. That reference uses the same filter and matrix
 * builders, so it can't reveal a mistake in them; their own tests have to. The random generators
 * have fixed seeds, which makes each run see the same data.
 */
#include "media/compose.hpp"

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../bench/clip_pictures.hpp"
#include "composer_tables.hpp"
#include "resample.hpp"

namespace media {
namespace {

// A picture held in vectors, with strides wider than the rows to catch stride mix-ups.
struct TestPicture : bench::OwnedPicture {
  // With this limited-range colour, luma 16 is black and 235 white. Chroma starts at the neutral
  // 128, so a test that sets only luma gets grey.
  TestPicture(std::uint32_t width, std::uint32_t height, Layout l) {
    w = width;
    h = height;
    layout = l;
    colour = SequenceColour{1, 0};
    y_stride = width + 3;
    cw = chroma_shift(l).width(w);
    ch = chroma_shift(l).height(h);
    c_stride = cw + 5;
    y.assign(static_cast<std::size_t>(y_stride) * h, 0);
    u.assign(static_cast<std::size_t>(c_stride) * ch, 128);
    v.assign(static_cast<std::size_t>(c_stride) * ch, 128);
  }
  // Fills rows from up to but not including to. The padding past each row keeps its 0, so a read
  // with the wrong stride picks up a different value.
  void fill_luma_rows(std::uint32_t from, std::uint32_t to, std::uint8_t value) {
    for (std::uint32_t r = from; r < to; ++r) {
      std::fill_n(y.begin() + r * y_stride, w, value);
    }
  }
  std::uint32_t cw = 0, ch = 0;
};

// The frame goes in with its size set but no pixels: compose_picture has to allocate them. The
// state is new each time, so nothing cached carries over between calls.
FrameBuffer compose(const TestPicture& pic, std::uint32_t out_w, std::uint32_t out_h) {
  ComposerState state;
  FrameBuffer frame{{}, out_w, out_h};
  compose_picture(state, pic.view(), frame);
  return frame;
}

using Bgra = std::array<int, 4>;

// Bytes in memory order: blue, green, red, alpha.
Bgra pixel(const FrameBuffer& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.pixels[(std::size_t{y} * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_all(const FrameBuffer& f, Bgra want) {
  // Guards the indexing in pixel(). A failure here leaves only this helper, and the calling test
  // goes on.
  ASSERT_EQ(f.pixels.size(), std::size_t{f.width} * f.height * 4);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      EXPECT_EQ(pixel(f, x, y), want) << "at " << x << "," << y;
    }
  }
}

TEST(Compose, StackedExamples) {
  // Rows 0 and 1 are colour, rows 2 and 3 alpha. Luma 235 is (235 - 16) * 255/219 = 255 in both,
  // hence opaque white.
  TestPicture white(4, 4, Layout::I420);
  white.fill_luma_rows(0, 4, 235);
  expect_all(compose(white, 4, 2), Bgra{255, 255, 255, 255});

  TestPicture clear = white;
  // The colour rows are still white, but alpha 16 expands to 0 and premultiplying takes the colour
  // to 0 with it.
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
  // Opaque alpha leaves the colours unscaled. U stays at 128, so blue is just the luma, 130.41,
  // stored as 130.
  red.fill_luma_rows(4, 8, 235);
  std::fill(red.v.begin(), red.v.end(), 200);
  expect_all(compose(red, 8, 4), Bgra{130, 92, 255, 255});
}

// With height 5 the colour is rows 0 and 1 (5 / 2 rounded down) and alpha starts at row 5 - 2 = 3,
// so row 2 belongs to neither. Two rows to two rows needs no vertical blending, and each output
// row shows exactly one picture row.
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
  // Full range, so luma reaches the rounding step unchanged and the halves stay exact.
  p.colour = SequenceColour{1, 1};
  for (std::uint32_t r = 0; r < 2; ++r) {
    for (std::uint32_t x = 0; x < 4; ++x)
      p.y[r * p.y_stride + x] = x % 2 == 0 ? 10 : 11;
  }
  p.fill_luma_rows(2, 4, 255);
  const FrameBuffer f = compose(p, 6, 2);
  // Output x samples the source at (x + 0.5) * 4/6 - 0.5. Position 1 lands on 0.5 and position 4
  // on 2.5, both 10.5: the first goes to the even 10, the second up to 11. Position 2 lands on
  // 1.17, giving 10.83 and so 11.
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
  // A reference, not a copy: the counts read below follow what each later call does to the state.
  const ComposerTables& tables = state.tables();
  compose_picture(state, p.view(), a);
  // Same picture size, layout and output size as the call before, so the tables are used again and
  // the count stays at 1.
  compose_picture(state, p.view(), a);
  EXPECT_EQ(tables.rebuilds, 1U);
  FrameBuffer b{{}, 3, 5};
  compose_picture(state, p.view(), b);
  EXPECT_EQ(tables.rebuilds, 2U);
  // Horizontal filters have one position for each output column, vertical ones one for each output
  // row.
  EXPECT_EQ(tables.h_luma.positions(), 3U);
  EXPECT_EQ(tables.v_alpha.positions(), 5U);
  expect_all(b, Bgra{255, 255, 255, 255});
  // A change of layout alone also rebuilds.
  TestPicture q(4, 4, Layout::I444);
  q.fill_luma_rows(0, 4, 235);
  // Picture and output sizes match the previous call, but I444 chroma is as wide as the luma where
  // I420 has half of it, so the chroma filters can't be kept.
  compose_picture(state, q.view(), b);
  EXPECT_EQ(tables.rebuilds, 3U);
}

TEST(Compose, MakeFilter) {
  // Output centres fall at -0.25, 0.25, 0.75 and 1.25 in source samples. The outer two lie beyond
  // the end samples and take them whole, with a second tap of weight 0 so that each position has
  // the same number of taps.
  const ResampleFilter up = make_filter(2, 4, 0);
  EXPECT_EQ(up.taps, 2U);
  EXPECT_EQ(up.indices, (std::vector<std::uint32_t>{0, 0, 0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(up.weights, (std::vector<float>{1, 0, 0.75F, 0.25F, 0.25F, 0.75F, 1, 0}));
  EXPECT_FALSE(up.identity);

  // Identity needs equal sizes and a zero offset; with an offset the output is a shifted part of
  // the source, so the pass can't be skipped.
  EXPECT_TRUE(make_filter(5, 5, 0).identity);
  EXPECT_FALSE(make_filter(5, 5, 1).identity);
  EXPECT_TRUE(make_filter(0, 1, 0).identity);  // 0 counts as 1

  // The third argument is added to each index. This is how the alpha filter reaches the lower half
  // of the picture.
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
      // An index of 10 or more would read past the source, so taps beyond the end have to be
      // folded back.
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
  // Matrix code 2 (unspecified) and a missing colour description both take the BT.709
  // coefficients.
  for (const ColourMatrix& m : {bt709, unspecified}) {
    EXPECT_EQ(m.luma_offset, 16.0F);
    // 255/219, the stretch from limited range 16..235 to 0..255.
    EXPECT_EQ(m.luma_scale, 1.1643835306167603F);
    EXPECT_EQ(m.cr_to_r, none.cr_to_r);
    EXPECT_EQ(m.cb_to_g, none.cb_to_g);
    EXPECT_EQ(m.cr_to_g, none.cr_to_g);
    EXPECT_EQ(m.cb_to_b, none.cb_to_b);
  }
  // Codes 5 and 6 are both BT.601. Range flag 1 means full range, so luma has neither offset nor
  // scale and the chroma factors are the plain ones, such as 2 * (1 - 0.299) = 1.402.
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
  // Reaches below 0 and above 255 so that the clamps at both ends are exercised too.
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
  // The last argument chooses the path: true for four pixels at a time, false for one. Random
  // floats are very unlikely to hit an exact half, the one case where the two round differently.
  convert_row(m, y, a, u, v, simd.data(), true);
  convert_row(m, y, a, u, v, scalar.data(), false);
  EXPECT_EQ(simd, scalar);

  // The vertical pass gives the same sums in its 16-, 4- and 1-column parts.
  constexpr std::size_t width = 37;
  // Three rows with a stride of 40. The 37 columns split into 32 for the 16-wide part, 4 for the
  // 4-wide part and 1 left over, so each part runs.
  std::vector<std::uint8_t> plane(std::size_t{3} * 40);
  for (auto& b : plane)
    b = static_cast<std::uint8_t>(rng());
  // Rows out of order on purpose of the check: the result must follow the index list, not the
  // order of rows in memory.
  const std::vector<std::uint32_t> idx = {2, 0, 1};
  const std::vector<float> wts = {0.3F, 0.5F, 0.2F};
  std::vector<float> out(width);
  vertical_pass(idx, wts, PlaneView{plane.data(), 40, width, 3}, out);
  for (std::size_t x = 0; x < width; ++x) {
    // Adds in tap order, starting from zero. The comparison is exact and float addition depends on
    // its order, so another order could fail by a last bit.
    float want = 0;
    for (std::size_t k = 0; k < 3; ++k)
      want += static_cast<float>(plane[std::size_t{idx[k]} * 40 + x]) * wts[k];
    EXPECT_EQ(out[x], want) << x;
  }

  // The horizontal pass, four outputs at a time, against the plain sums.
  std::vector<float> row(64);
  for (float& f : row)
    f = value(rng);
  // Downscales, upscales and equal sizes between them reach the three branches below. The output
  // widths leave 1, 0, 0, 2 and 3 positions after the groups of four. No source is wider than the
  // 64 values in row.
  for (const auto& [src, dst] :
       {std::pair{64U, 21U}, {21U, 64U}, {64U, 64U}, {13U, 6U}, {2U, 7U}}) {
    const ResampleFilter f = make_filter(src, dst, 0);
    std::vector<float> got(dst);
    horizontal_pass(f, row, got);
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

// The composition written out plainly, one value at a time: the reference
// every faster path must match byte for byte. It shares only make_filter,
// colour_matrix (both tested above) and chroma_shift with the library.
FrameBuffer reference_compose(const PictureView& p, std::uint32_t out_w, std::uint32_t out_h) {
  const std::uint32_t w = p.width;
  const std::uint32_t h = p.height;
  const bool chroma = p.layout != Layout::I400;
  const ChromaShift shift = chroma_shift(p.layout);
  const std::uint32_t sv = shift.y;
  const std::uint32_t cw = chroma ? shift.width(w) : 0;
  const std::uint32_t ch = chroma ? shift.height(h) : 0;
  // The luma plane gets two vertical filters of the same shape. For height 61 both cover 30 rows,
  // colour from row 0 and alpha from row 61 - 30 = 31, so row 30 is left out. Alpha shares the
  // horizontal filter with the colour.
  const ResampleFilter hl = make_filter(w, out_w, 0);
  const ResampleFilter vc = make_filter(h >> 1, out_h, 0);
  const ResampleFilter va = make_filter(h >> 1, out_h, h - (h >> 1));
  ResampleFilter hc;
  ResampleFilter vch;
  if (chroma) {
    hc = make_filter(cw, out_w, 0);
    // Chroma rows that cover the colour half, rounded up: at height 61 in I420, (30 + 1) >> 1 =
    // 15. The clamp keeps at least one row and no more than the plane has.
    vch = make_filter(std::clamp<std::uint32_t>(((h >> 1) + sv) >> sv, 1, ch), out_h, 0);
  }
  const ColourMatrix m = colour_matrix(p.colour);

  // Fills one output row before any horizontal scaling, so out must be as wide as the plane. The
  // sum runs in tap order because its rounding has to match the library's bit for bit.
  const auto vertical = [](const ResampleFilter& f, std::uint32_t y, const std::uint8_t* plane,
                           std::ptrdiff_t stride, std::vector<float>& out) {
    for (std::size_t x = 0; x < out.size(); ++x) {
      float acc = 0;
      for (std::size_t k = 0; k < f.taps; ++k) {
        const std::uint8_t b =
            plane[f.indices[y * f.taps + k] * stride + static_cast<std::ptrdiff_t>(x)];
        acc += static_cast<float>(b) * f.weights[y * f.taps + k];
      }
      out[x] = acc;
    }
  };
  // One tap copies the sample without using its weight, two are written as a single expression,
  // and more are summed in order. These forms have to stay in step with horizontal_pass, which is
  // compared byte for byte through the frames.
  const auto horizontal = [](const ResampleFilter& f, const std::vector<float>& in,
                             std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint32_t* idx = &f.indices[i * f.taps];
      const float* wt = &f.weights[i * f.taps];
      if (f.taps == 1) {
        out[i] = in[idx[0]];
      } else if (f.taps == 2) {
        out[i] = wt[1] * in[idx[1]] + wt[0] * in[idx[0]];
      } else {
        float acc = 0;
        for (std::size_t k = 0; k < f.taps; ++k)
          acc += wt[k] * in[idx[k]];
        out[i] = acc;
      }
    }
  };
  // Under the default rounding mode a half goes to the even neighbour, so 10.5 gives 10. It
  // doesn't clamp and relies on values already within 0..255.
  const auto even = [](float x) { return static_cast<std::uint32_t>(std::nearbyint(x)); };
  // Adds a half and truncates, so 10.5 gives 11.
  const auto up = [](float x) {
    return static_cast<std::uint32_t>(std::min(std::max(x + 0.5F, 0.0F), 255.0F));
  };

  std::vector<float> luma(w);
  std::vector<float> alpha(w);
  std::vector<float> u(cw);
  std::vector<float> v(cw);
  std::vector<float> luma_out(out_w);
  std::vector<float> alpha_out(out_w);
  // I400 skips the chroma passes below, so these rows keep 128, which becomes a chroma of 0 and
  // leaves the pixel grey.
  std::vector<float> u_out(out_w, 128.0F);
  std::vector<float> v_out(out_w, 128.0F);
  FrameBuffer frame{std::vector<std::uint8_t>(std::size_t{out_w} * out_h * 4), out_w, out_h};
  for (std::uint32_t y = 0; y < out_h; ++y) {
    vertical(vc, y, p.luma, p.luma_stride, luma);
    vertical(va, y, p.luma, p.luma_stride, alpha);
    if (chroma) {
      vertical(vch, y, p.u, p.chroma_stride, u);
      vertical(vch, y, p.v, p.chroma_stride, v);
      horizontal(hc, u, u_out);
      horizontal(hc, v, v_out);
    }
    // At equal widths the horizontal pass is skipped and the rows from the vertical pass are used
    // directly; luma_out and alpha_out then hold nothing of use.
    const bool identity = hl.identity;
    if (!identity) {
      horizontal(hl, luma, luma_out);
      horizontal(hl, alpha, alpha_out);
    }
    const std::vector<float>& yr = identity ? luma : luma_out;
    const std::vector<float>& ar = identity ? alpha : alpha_out;
    const std::size_t n =
        std::min({yr.size(), ar.size(), u_out.size(), v_out.size(), std::size_t{out_w}});
    for (std::size_t x = 0; x < n; ++x) {
      const float yp = (yr[x] - m.luma_offset) * m.luma_scale;
      const float upr = u_out[x] - 128.0F;
      const float vpr = v_out[x] - 128.0F;
      const float r = std::clamp(yp + m.cr_to_r * vpr, 0.0F, 255.0F);
      // The brackets fix the order of the two subtractions, which can change the last bit of a
      // float.
      const float g = std::clamp((yp - m.cb_to_g * upr) - m.cr_to_g * vpr, 0.0F, 255.0F);
      const float b = std::clamp(yp + m.cb_to_b * upr, 0.0F, 255.0F);
      // Alpha is stored as luma, so it gets the same range expansion: in limited range 16 is clear
      // and 235 opaque.
      const float ap = std::clamp((ar[x] - m.luma_offset) * m.luma_scale, 0.0F, 255.0F);
      // Multiplies by the float nearest to 1/255. Dividing by 255 instead could differ in the last
      // bit and tip a value over a rounding edge.
      const float a = ap * 0.003921568859368563F;
      // Pixels in whole groups of four round to even, the rest round up. For n = 6 that is 0 to 3
      // and then 4 and 5.
      const bool four = x < n / 4 * 4;
      const auto round = [&](float value) { return four ? even(value) : up(value); };
      std::uint8_t* px = &frame.pixels[(std::size_t{y} * out_w + x) * 4];
      // Colour is at most 255 and a at most 1, so the products fit a byte. Alpha is stored
      // unmultiplied, rounded by the same rule as the colours.
      px[0] = static_cast<std::uint8_t>(round(b * a));
      px[1] = static_cast<std::uint8_t>(round(g * a));
      px[2] = static_cast<std::uint8_t>(round(r * a));
      px[3] = static_cast<std::uint8_t>(round(ap));
    }
  }
  return frame;
}

// Empty when equal, else where the first differing byte is.
std::string difference(const FrameBuffer& got, const FrameBuffer& want) {
  if (got.width != want.width || got.height != want.height ||
      got.pixels.size() != want.pixels.size())
    return "different sizes";
  std::size_t count = 0;
  // Starts past the last index so that the first difference found replaces it.
  std::size_t first = got.pixels.size();
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i]) {
      first = std::min(first, i);
      ++count;
    }
  }
  if (count == 0) return {};
  std::ostringstream s;
  // Four bytes make a pixel. At width 5, byte 30 is in pixel 7, reported as (2, 1) byte 2, which
  // is red.
  s << count << " bytes differ, first at pixel (" << first / 4 % got.width << ", "
    << first / 4 / got.width << ") byte " << first % 4 << ": " << int{got.pixels[first]}
    << " instead of " << int{want.pixels[first]};
  return s.str();
}

// Random planes exactly as long as they are readable (the last row ends the
// allocation), so any read past a row shows under AddressSanitizer.
struct RandomPicture {
  bench::OwnedPicture p;
  // The draws come in a fixed order: luma, the sparse mask if asked for, then U and V. Changing
  // that order or the number of draws changes this picture and those made after it from the same
  // generator.
  RandomPicture(std::uint32_t w, std::uint32_t h, Layout layout, std::optional<SequenceColour> c,
                std::mt19937& rng, bool sparse = false) {
    p.w = w;
    p.h = h;
    p.layout = layout;
    p.colour = c;
    p.y_stride = w + 7;
    const auto fill = [&rng](std::vector<std::uint8_t>& plane, std::ptrdiff_t stride,
                             std::uint32_t width, std::uint32_t rows) {
      // The last row has no padding: 37 by 61 with stride 44 takes 44 * 60 + 37 = 2677 bytes.
      // Needs at least one row, or rows - 1 would wrap. Padding between rows is random as well, so
      // using it by mistake alters the result.
      plane.assign(static_cast<std::size_t>(stride) * (rows - 1) + width, 0);
      for (auto& b : plane)
        b = static_cast<std::uint8_t>(rng());
    };
    fill(p.y, p.y_stride, w, h);
    if (sparse) make_mask_sparse(rng);
    // I400 leaves U and V empty and draws nothing for them.
    if (layout != Layout::I400) {
      const ChromaShift shift = chroma_shift(layout);
      const std::uint32_t cw = shift.width(w);
      p.c_stride = cw + 3;
      fill(p.u, p.c_stride, cw, shift.height(h));
      fill(p.v, p.c_stride, cw, shift.height(h));
    }
  }
  // A character's mask: black (and a little below) with a few lit blocks
  // and lone pixels just above black, anywhere, edges included.
  void make_mask_sparse(std::mt19937& rng) {
    // First alpha row; for an odd height this steps over the unused middle row.
    const std::uint32_t top = p.h - (p.h >> 1);
    // Luma at or below this level expands to alpha 0. A missing colour description counts as
    // limited range. In full range black is 0, so the background drawn by dip is a constant 0.
    const std::uint8_t black = p.colour && p.colour->color_range == 1 ? 0 : 16;
    std::uniform_int_distribution<std::uint32_t> dip(0, black);
    const auto at = [&](std::uint32_t row, std::uint32_t x) -> std::uint8_t& {
      return p.y[(top + row) * static_cast<std::size_t>(p.y_stride) + x];
    };
    const std::uint32_t rows = p.h >> 1;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t x = 0; x < p.w; ++x)
        at(r, x) = static_cast<std::uint8_t>(dip(rng));
    }
    std::uniform_int_distribution<std::uint32_t> col(0, p.w - 1);
    // The max keeps the upper bound from wrapping when the picture has no alpha rows.
    std::uniform_int_distribution<std::uint32_t> row(0, std::max(rows, 1U) - 1);
    for (int block = 0; block < 3; ++block) {
      const std::uint32_t x0 = col(rng);
      const std::uint32_t y0 = row(rng);
      // A block is at least one pixel wide and grows by up to about a third of the picture, cut
      // off at the edge. With width 200, x0 = 190 and a draw of 90, 190 + 1 + 30 = 221 becomes
      // 200.
      const std::uint32_t x1 = std::min(p.w, x0 + 1 + col(rng) / 3);
      const std::uint32_t y1 = std::min(rows, y0 + 1 + row(rng) / 3);
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x)
          at(y, x) = static_cast<std::uint8_t>(rng());
      }
    }
    // In limited range luma 17 is an alpha of 1.16, stored as 1, so a skip that wrongly took such
    // a pixel for clear would show up as a difference.
    for (int dot = 0; dot < 4; ++dot)
      at(row(rng), col(rng)) = static_cast<std::uint8_t>(black + 1 + rng() % 4);
  }
};

// w and h are the whole stacked picture, so the colour being scaled is only h / 2 rows high.
struct Geometry {
  std::uint32_t w, h;
  Layout layout;
  std::uint32_t out_w, out_h;
};

// Scaling up and down on each axis, identity widths, odd sizes, widths that
// leave one to three scalar pixels or picture columns past a multiple of
// four, many-tap downscales and tiny pictures.
const Geometry geometries[] = {
    {512, 1024, Layout::I420, 400, 400},
    {200, 400, Layout::I420, 200, 200},
    {200, 400, Layout::I420, 333, 517},
    {512, 1024, Layout::I420, 512, 512},
    {37, 61, Layout::I420, 5, 3},
    {37, 61, Layout::I420, 101, 77},
    {64, 64, Layout::I400, 48, 32},
    {33, 9, Layout::I400, 33, 4},
    {30, 20, Layout::I422, 17, 23},
    {17, 15, Layout::I444, 64, 3},
    {1000, 40, Layout::I420, 7, 1},
    {40, 1000, Layout::I420, 1, 7},
    {3, 2, Layout::I420, 1, 1},
    {2, 2, Layout::I400, 9, 9},
    {1, 3, Layout::I444, 4, 2},
    {5, 5, Layout::I420, 6, 2},
    {401, 798, Layout::I420, 401, 399},
    {255, 254, Layout::I420, 130, 131},
    {96, 130, Layout::I444, 97, 66},
    {600, 90, Layout::I400, 299, 45},
    {18, 36, Layout::I420, 400, 400},
    {512, 1024, Layout::I420, 150, 90},
    // One-tap heights on every plane read picture rows as bytes, odd width.
    {13, 14, Layout::I444, 13, 7},
    // So many rows per output row that they are read as bytes, not cached.
    {2201, 1000, Layout::I420, 3, 2},
};

// Limited and full range, the BT.709 and BT.601 matrices, and no colour description at all.
const std::optional<SequenceColour> colours[] = {SequenceColour{1, 0}, SequenceColour{6, 1},
                                                 std::nullopt, SequenceColour{5, 0}};

TEST(Compose, MatchesTheReferenceOverManyGeometries) {
  std::mt19937 rng(2024);
  ComposerState shared;  // carried across geometry changes, as a decoding thread would
  std::size_t i = 0;
  // Every geometry with a dense random mask, then with a mostly black one,
  // where whole batches and the columns around the lit parts are skipped.
  for (const bool sparse : {false, true}) {
    for (const Geometry& g : geometries) {
      // The index runs on through both passes. The number of geometries is a multiple of the
      // number of colours, so each geometry meets the same colour dense and sparse; adding a
      // geometry shifts that pairing.
      const RandomPicture pic(g.w, g.h, g.layout, colours[i++ % std::size(colours)], rng, sparse);
      const FrameBuffer want = reference_compose(pic.p.view(), g.out_w, g.out_h);
      ComposerState fresh;
      FrameBuffer got{{}, g.out_w, g.out_h};
      compose_picture(fresh, pic.p.view(), got);
      EXPECT_EQ(difference(got, want), "")
          << g.w << "x" << g.h << " layout " << int(g.layout) << " to " << g.out_w << "x" << g.out_h
          << (sparse ? " sparse" : "");
      // Starts with seven stray bytes of 1, so the composer has to bring the buffer to the right
      // size and overwrite what it held.
      FrameBuffer again{std::vector<std::uint8_t>(7, 1), g.out_w, g.out_h};
      // The shared state still holds tables and rows from the previous geometry; anything stale
      // that gets used shows up here while the fresh state passes.
      compose_picture(shared, pic.p.view(), again);
      EXPECT_EQ(difference(again, want), "")
          << "with a reused state, " << g.w << "x" << g.h << " to " << g.out_w << "x" << g.out_h;
    }
  }
}

// Real decoded pictures (ringing alpha, true chroma, dav1d's strides) through
// one state per clip and size, as the decoding thread composes them.
TEST(Compose, MatchesTheReferenceOnTheClips) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {400, 400}, {200, 200}, {0, 0} /* picture width, half height */,
      {333, 517}, {97, 13},   {3, 1}};
  for (const char* clip : {"clip-512x1024.mp4", "clip-200x400-sound.mp4", "clip-video-delayed.mp4",
                           "clip-sound-delayed.mp4"}) {
    const auto pictures = bench::decode_clip_pictures(std::string(MEDIA_TEST_DATA) + "/" + clip);
    // Stops the test here, because front() below needs at least one picture.
    ASSERT_FALSE(pictures.empty()) << clip;
    // Copies each pair, so replacing the 0 by 0 marker with this clip's own size leaves the list
    // intact for the next clip.
    for (auto [out_w, out_h] : sizes) {
      if (out_w == 0) {
        out_w = pictures.front().w;
        out_h = pictures.front().h / 2;
      }
      // State and frame live through the whole clip, so each picture is composed over the pixels
      // of the one before and leftovers would be seen.
      ComposerState state;
      FrameBuffer got{{}, out_w, out_h};
      for (std::size_t f = 0; f < pictures.size(); ++f) {
        compose_picture(state, pictures[f].view(), got);
        const FrameBuffer want = reference_compose(pictures[f].view(), out_w, out_h);
        // Ends the test at the first frame that differs, rather than reporting each later frame
        // and size as well.
        ASSERT_EQ(difference(got, want), "")
            << clip << " frame " << f << " to " << out_w << "x" << out_h;
      }
    }
  }
}

}  // namespace
}  // namespace media
