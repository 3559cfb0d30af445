#pragma once

#include <cstdint>
#include <vector>

namespace media {

// One frame of premultiplied BGRA pixels, rows top to bottom without padding.
struct FrameBuffer {
  std::vector<std::uint8_t> pixels;  // width * height * 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace media
