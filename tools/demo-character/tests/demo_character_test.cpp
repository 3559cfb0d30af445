#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clips.hpp"
#include "render.hpp"

namespace {

// Alpha of a pixel of cairo's ARGB32 (alpha in the word's top byte).
int alpha_at(const demo::Surface& surface, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(surface.get()) +
      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface.get());
  std::uint32_t word = 0;
  std::memcpy(&word, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof word);
  return static_cast<int>(word >> 24);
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
      const demo::Surface frame =
          demo::render_pose(clip.pose(static_cast<double>(f) / demo::fps), size);
      int edge = 0;
      for (int i = 0; i < size; ++i) {
        edge = std::max({edge, alpha_at(frame, i, 0), alpha_at(frame, i, size - 1),
                         alpha_at(frame, 0, i), alpha_at(frame, size - 1, i)});
      }
      EXPECT_EQ(edge, 0) << clip.id << " frame " << f << " reaches the edge";
      EXPECT_EQ(alpha_at(frame, size / 2, size * 6 / 10), 255) << clip.id << " frame " << f;
    }
  }
}

}  // namespace
