// demo-character-draw: draws the frames and stills of Tovi, the demo
// character, for tools/demo-character/make.sh.
//   demo-character-draw list                     clip ids, frame counts, nodes
//   demo-character-draw frames CLIP SIZE         stacked RGB24 frames (SIZE × 2·SIZE) to stdout
//   demo-character-draw pngs CLIP SIZE DIR       the same frames as DIR/CLIP-NNN.png
//   demo-character-draw still NODE SIZE OUT.png  a node's resting pose (straight RGBA)
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "clips.hpp"
#include "render.hpp"

namespace {

constexpr int exit_usage = 2;

int usage() {
  std::cerr << "usage: demo-character-draw list | frames CLIP SIZE | pngs CLIP SIZE DIR | still "
               "NODE SIZE OUT.png\n";
  return exit_usage;
}

bool read_size(std::string_view text, int& size) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  return error == std::errc{} && end == text.data() + text.size() && size >= 16 && size <= 4096;
}

const demo::ClipSpec* clip_or_complain(std::string_view id) {
  const demo::ClipSpec* clip = demo::find_clip(id);
  if (clip == nullptr) std::cerr << "demo-character-draw: no clip " << id << '\n';
  return clip;
}

demo::Pose pose_at(const demo::ClipSpec& clip, int frame) {
  return clip.pose(static_cast<double>(frame) / demo::fps);
}

int write_frames(const demo::ClipSpec& clip, int size) {
  for (int f = 0; f < clip.frames; ++f) {
    const std::vector<std::uint8_t> frame = demo::stacked_pose(pose_at(clip, f), size);
    if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int write_pngs(const demo::ClipSpec& clip, int size, const std::string& dir) {
  for (int f = 0; f < clip.frames; ++f) {
    const std::vector<std::uint8_t> frame = demo::stacked_pose(pose_at(clip, f), size);
    const demo::Surface png(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, 2 * size));
    unsigned char* data = cairo_image_surface_get_data(png.get());
    const int stride = cairo_image_surface_get_stride(png.get());
    for (int y = 0; y < 2 * size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * size + x) * 3;
        const std::uint32_t word =
            0xff000000U | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        std::memcpy(
            data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4,
            &word, sizeof word);
      }
    }
    cairo_surface_mark_dirty(png.get());
    std::string number = std::to_string(f);
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    std::string path = dir;
    path.append("/").append(clip.id).append("-").append(number).append(".png");
    if (cairo_surface_write_to_png(png.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::cerr << "demo-character-draw: cannot write " << path << '\n';
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "list") {
    for (const demo::ClipSpec& c : demo::clips())
      std::cout << c.id << ' ' << c.frames << ' ' << c.from << ' ' << c.to << '\n';
    return 0;
  }
  int size = 0;
  if (args.size() == 3 && args[0] == "frames" && read_size(args[2], size)) {
    const demo::ClipSpec* clip = clip_or_complain(args[1]);
    return clip == nullptr ? 1 : write_frames(*clip, size);
  }
  if (args.size() == 4 && args[0] == "pngs" && read_size(args[2], size)) {
    const demo::ClipSpec* clip = clip_or_complain(args[1]);
    return clip == nullptr ? 1 : write_pngs(*clip, size, std::string(args[3]));
  }
  if (args.size() == 4 && args[0] == "still" && read_size(args[2], size)) {
    const demo::Pose* pose = demo::rest_pose(args[1]);
    if (pose == nullptr) {
      std::cerr << "demo-character-draw: no node " << args[1] << '\n';
      return 1;
    }
    const demo::Surface surface = demo::render_pose(*pose, size);
    // cairo writes PNGs with straight alpha, as a still must be.
    return cairo_surface_write_to_png(surface.get(), std::string(args[3]).c_str()) ==
                   CAIRO_STATUS_SUCCESS
               ? 0
               : 1;
  }
  return usage();
}
