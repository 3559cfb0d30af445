// The stacked layout of a clip's frames: the colour picture on top, the
// alpha mask below it as grey (luma = alpha), both the character's size.
//
// The player's composer multiplies the decoded colour by the decoded alpha,
// so the colour half carries straight (not premultiplied) colour. Where the
// figure fades out, colour is carried on past its edge ("bleed"): the
// encoder's chroma subsampling and the composer's resampling then mix
// the edge pixels with the figure's own colours instead of with black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo {

// Pixels with an alpha below this carry the colour of the nearest solid
// neighbours instead of their own: divided out of so little alpha, their
// own colour is mostly rounding error.
constexpr std::uint8_t solid_alpha = 24;

// Straight colour given to what the bleed does not reach.
constexpr std::uint8_t outside_rgb[3] = {236, 160, 132};

// A square image of premultiplied ARGB words (cairo's ARGB32, in native byte
// order) of `size` × `size` pixels, `stride` bytes a row, turned into RGB24
// of size × 2·size: straight colour on top, alpha as grey below. The bleed
// reaches `bleed` pixels past the last pixel of at least `solid_alpha`.
std::vector<std::uint8_t> stack_frame(const std::uint8_t* argb, std::size_t stride,
                                      std::size_t size, std::size_t bleed);

}  // namespace demo
