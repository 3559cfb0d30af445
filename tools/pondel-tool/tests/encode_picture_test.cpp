#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "encode/picture.hpp"

namespace {

// A 4 x 4 square, premultiplied: opaque red at (0, 0), half-covered green
// at (1, 0), a faint pixel at (2, 0) whose own colour is mostly rounding,
// the rest transparent.
encode::Square corner() {
  encode::Square s{4, std::vector<float>(std::size_t{64}, 0.0F)};
  const auto set = [&](int x, float r, float g, float b, float a) {
    float* p = &s.pixels[static_cast<std::size_t>(x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  };
  set(0, 255, 0, 0, 255);
  set(1, 0, 128, 0, 128);
  set(2, 10, 0, 0, 10);
  return s;
}

TEST(StackSquare, AlphaBelowColourWithTheTransparentMaskUnderBlack) {
  const encode::StackedPlanes p = encode::stack_square(corner());
  ASSERT_EQ(p.y.size(), 4U * 8U);
  const auto alpha = [&](std::size_t x, std::size_t y) { return p.y[16 + y * 4 + x]; };
  EXPECT_EQ(alpha(0, 0), 235);  // opaque: the range's white
  EXPECT_EQ(alpha(1, 0), 126);  // 16 + 128 * 219 / 255
  EXPECT_EQ(alpha(2, 0), 25);
  // Alpha 0 sits below 16, where the encoder's noise still reads as 0.
  EXPECT_EQ(alpha(3, 0), 8);
  EXPECT_EQ(alpha(0, 3), 8);
  // The alpha half's chroma stays neutral.
  for (std::size_t i = 4; i < p.u.size(); ++i) {
    EXPECT_EQ(p.u[i], 128) << i;
    EXPECT_EQ(p.v[i], 128) << i;
  }
}

TEST(StackSquare, ColourIsStraightAndCarriedPastTheEdge) {
  const encode::StackedPlanes p = encode::stack_square(corner());
  // BT.709 limited range: red has luma 16 + 219 * 0.2126; green 16 + 219 * 0.7152.
  EXPECT_EQ(p.y[0], 63);
  EXPECT_EQ(p.y[1], 173);  // divided by its alpha
  // The faint pixel and its transparent neighbours take their solid
  // neighbours' colour, not black.
  EXPECT_GT(p.y[2], 100);
  EXPECT_GT(p.y[4 * 3 + 3], 40);
}

TEST(FitSquare, AWideImageFillsTheWidthCentredWithTransparencyAboveAndBelow) {
  encode::RgbaImage wide{8, 4, std::vector<std::uint8_t>(std::size_t{128}, 0)};
  for (std::size_t i = 0; i < wide.pixels.size(); i += 4) {
    wide.pixels[i] = 200;      // straight red...
    wide.pixels[i + 3] = 128;  // ...half covered
  }
  const encode::Square s = encode::fit_square(wide, 4);
  for (int y = 0; y < 4; ++y) {
    const float a = s.pixels[static_cast<std::size_t>(y * 4 + 1) * 4 + 3];
    const float r = s.pixels[static_cast<std::size_t>(y * 4 + 1) * 4];
    if (y == 1 || y == 2) {
      EXPECT_FLOAT_EQ(a, 128.0F) << y;
      EXPECT_NEAR(r, 200.0F * 128.0F / 255.0F, 1e-3) << y;  // premultiplied
    } else {
      EXPECT_EQ(a, 0.0F) << y;
    }
  }
}

}  // namespace
