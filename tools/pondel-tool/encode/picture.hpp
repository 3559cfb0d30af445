// A maker's frame on its way into a clip: straight RGBA as read, fitted to
// the clip's square in premultiplied form, then stacked (colour over alpha)
// as the 8-bit 4:2:0 planes the AV1 encoder takes.
#pragma once

#include <cstdint>
#include <vector>

#include "media/frame.hpp"

namespace encode {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// A size × size square of premultiplied RGBA in floats, 0 to 255.
struct Square {
  std::uint32_t size = 0;
  std::vector<float> pixels;  // size * size * 4
};

// The image scaled to fit inside the square (its aspect kept, centred, the
// rest transparent), filtered in premultiplied form so that transparent
// pixels lend no colour to their neighbours.
Square fit_square(const RgbaImage& image, std::uint32_t size);

// The stacked picture of an even-sized square: size wide, 2·size tall,
// colour on top and alpha as luma below, limited range with the BT.709
// matrix (what the player's composer reads). Colour is straight and carried
// past the figure's edge, so that chroma subsampling and the player's
// resampling mix edge pixels with the figure's own colours.
struct StackedPlanes {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> y;  // size * 2·size
  std::vector<std::uint8_t> u;  // size/2 * size
  std::vector<std::uint8_t> v;
};
StackedPlanes stack_square(const Square& square);

// The square as the player's frames are: premultiplied BGRA bytes.
media::FrameBuffer to_frame(const Square& square);

}  // namespace encode
