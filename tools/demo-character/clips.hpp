// Tovi's clips: each one a pose for every moment of its length. A clip that
// loops in a node starts and ends on that node's resting pose; a transition
// starts on its source's and ends on its target's, so that clips follow one
// another without a jump.
#pragma once

#include <span>
#include <string_view>

#include "figure.hpp"

namespace demo {

constexpr int fps = 24;

struct ClipSpec {
  std::string_view id;    // the edge id of the delivery
  std::string_view from;  // the node it starts in
  std::string_view to;    // the node it ends in
  int frames;
  Pose (*pose)(double seconds);

  double seconds() const { return static_cast<double>(frames) / fps; }
};

std::span<const ClipSpec> clips();
const ClipSpec* find_clip(std::string_view id);

// The resting pose of a node ("idle", "away", "held"), which its still shows;
// nothing for another name.
const Pose* rest_pose(std::string_view node);

}  // namespace demo
