#include "render.hpp"

#include "stacked.hpp"

namespace demo {

Surface render_pose(const Pose& pose, int size) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  cairo_scale(cr, size, size);
  draw_figure(cr, pose);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

std::size_t bleed_for(int size) {
  return 4 + static_cast<std::size_t>(size) / 40;
}

std::vector<std::uint8_t> stacked_pose(const Pose& pose, int size) {
  const Surface surface = render_pose(pose, size);
  return stack_frame(cairo_image_surface_get_data(surface.get()),
                     static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())),
                     static_cast<std::size_t>(size), bleed_for(size));
}

}  // namespace demo
