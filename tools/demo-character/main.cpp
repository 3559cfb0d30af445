// demo-character-draw: draws the frames and stills of Tovi, the demo
// character, for tools/demo-character/make.sh.
//   demo-character-draw list                     clip ids, frame counts, nodes
//   demo-character-draw pngs CLIP SIZE DIR       the clip's frames as DIR/CLIP-NNN.png (straight
//   RGBA) demo-character-draw still NODE SIZE OUT.png  a node's resting pose (straight RGBA)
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
  std::cerr << "usage: demo-character-draw list | pngs CLIP SIZE DIR | still NODE SIZE OUT.png\n";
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

// cairo writes PNGs with straight alpha, as an animation tool exports them.
bool write_png(const demo::Pose& pose, int size, const std::string& path) {
  const demo::Surface surface = demo::render_pose(pose, size);
  return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

int write_pngs(const demo::ClipSpec& clip, int size, const std::string& dir) {
  for (int f = 0; f < clip.frames; ++f) {
    std::string number = std::to_string(f);
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    std::string path = dir;
    path.append("/").append(clip.id).append("-").append(number).append(".png");
    if (!write_png(pose_at(clip, f), size, path)) {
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
    return write_png(*pose, size, std::string(args[3])) ? 0 : 1;
  }
  return usage();
}
