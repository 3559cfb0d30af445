// Rendering Tovi's poses: the figure on a transparent square, premultiplied
// as cairo draws.
#pragma once

#include <memory>

#include <cairo.h>

#include "figure.hpp"

namespace demo {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The pose on a transparent square of `size` pixels (cairo ARGB32).
Surface render_pose(const Pose& pose, int size);

}  // namespace demo
