#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clips.hpp"
#include "render.hpp"
#include "stacked.hpp"

namespace {

using Rgb = std::array<int, 3>;

Rgb colour_at(const std::vector<std::uint8_t>& frame, std::size_t size, std::size_t x,
              std::size_t y) {
  const std::uint8_t* p = frame.data() + (y * size + x) * 3;
  return {p[0], p[1], p[2]};
}

int alpha_at(const std::vector<std::uint8_t>& frame, std::size_t size, std::size_t x,
             std::size_t y) {
  const std::uint8_t* p = frame.data() + ((size + y) * size + x) * 3;
  EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "the mask is not grey at " << x << "," << y;
  return p[0];
}

TEST(StackFrame, StraightColourAboveAlphaBelowWithBleed) {
  constexpr std::size_t size = 4;
  std::vector<std::uint32_t> argb(size * size, 0);
  argb[0] = 0xffff0000;  // opaque red
  argb[1] = 0x80008000;  // half green, premultiplied
  argb[2] = 0x0a0a0000;  // too faint to trust its colour
  std::vector<std::uint8_t> bytes(argb.size() * 4);
  std::memcpy(bytes.data(), argb.data(), bytes.size());
  const std::vector<std::uint8_t> frame = demo::stack_frame(bytes.data(), size * 4, size, 1);
  ASSERT_EQ(frame.size(), size * size * 2 * 3);

  EXPECT_EQ(colour_at(frame, size, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(colour_at(frame, size, 1, 0), (Rgb{0, 255, 0}));  // divided by its alpha
  EXPECT_EQ(colour_at(frame, size, 2, 0), (Rgb{0, 255, 0}));  // from its one solid neighbour
  EXPECT_EQ(colour_at(frame, size, 0, 1), (Rgb{128, 128, 0}));
  const Rgb outside{demo::outside_rgb[0], demo::outside_rgb[1], demo::outside_rgb[2]};
  EXPECT_EQ(colour_at(frame, size, 3, 0), outside);  // two steps away: past a bleed of one
  EXPECT_EQ(colour_at(frame, size, 0, 3), outside);

  EXPECT_EQ(alpha_at(frame, size, 0, 0), 255);
  EXPECT_EQ(alpha_at(frame, size, 1, 0), 0x80);
  EXPECT_EQ(alpha_at(frame, size, 2, 0), 0x0a);
  for (std::size_t y = 1; y < size; ++y) {
    for (std::size_t x = 0; x < size; ++x)
      EXPECT_EQ(alpha_at(frame, size, x, y), 0);
  }
}

// Largest difference of any byte between two renderings.
int difference(const demo::Pose& a, const demo::Pose& b, int size) {
  const demo::Surface sa = demo::render_pose(a, size);
  const demo::Surface sb = demo::render_pose(b, size);
  const int stride = cairo_image_surface_get_stride(sa.get());
  const unsigned char* pa = cairo_image_surface_get_data(sa.get());
  const unsigned char* pb = cairo_image_surface_get_data(sb.get());
  int most = 0;
  for (int i = 0; i < stride * size; ++i)
    most = std::max(most, std::abs(pa[i] - pb[i]));
  return most;
}

// Clips follow one another without a jump: each starts on its source node's
// resting pose and ends (at its full length) on its target's.
TEST(Clips, StartAndEndOnTheirNodesRestingPoses) {
  ASSERT_FALSE(demo::clips().empty());
  for (const demo::ClipSpec& clip : demo::clips()) {
    const demo::Pose* from = demo::rest_pose(clip.from);
    const demo::Pose* to = demo::rest_pose(clip.to);
    ASSERT_NE(from, nullptr) << clip.id;
    ASSERT_NE(to, nullptr) << clip.id;
    EXPECT_LE(difference(clip.pose(0.0), *from, 96), 1) << clip.id << " starts off its node's pose";
    EXPECT_LE(difference(clip.pose(clip.seconds()), *to, 96), 1)
        << clip.id << " ends off its node's pose";
    EXPECT_GE(clip.seconds(), 1.0) << clip.id;
    EXPECT_LE(clip.seconds(), 3.0) << clip.id;
  }
}

// Nothing she does leaves the frame: the outermost pixels of every frame of
// every clip stay transparent, and she is always there in the middle.
TEST(Clips, EveryFrameStaysInsideTheSquare) {
  constexpr int size = 80;
  for (const demo::ClipSpec& clip : demo::clips()) {
    for (int f = 0; f < clip.frames; ++f) {
      const std::vector<std::uint8_t> frame =
          demo::stacked_pose(clip.pose(static_cast<double>(f) / demo::fps), size);
      int edge = 0;
      for (int i = 0; i < size; ++i) {
        edge = std::max({edge, alpha_at(frame, size, i, 0), alpha_at(frame, size, i, size - 1),
                         alpha_at(frame, size, 0, i), alpha_at(frame, size, size - 1, i)});
      }
      EXPECT_EQ(edge, 0) << clip.id << " frame " << f << " reaches the edge";
      EXPECT_EQ(alpha_at(frame, size, size / 2, size * 6 / 10), 255) << clip.id << " frame " << f;
    }
  }
}

}  // namespace
