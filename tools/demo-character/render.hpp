// Rendering Tovi's poses: the figure alone (premultiplied, as cairo draws)
// and as a stacked frame of a clip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <cairo.h>

#include "figure.hpp"

namespace demo {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The pose on a transparent square of `size` pixels (cairo ARGB32).
Surface render_pose(const Pose& pose, int size);

// How far colour bleeds past the figure at a size: enough for 4:2:0 chroma
// and for the player's resampling down to half the size.
std::size_t bleed_for(int size);

// The pose as a stacked RGB24 frame of size × 2·size.
std::vector<std::uint8_t> stacked_pose(const Pose& pose, int size);

}  // namespace demo
