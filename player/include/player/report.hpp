// What the player queues for the shell each frame, read in the order made.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/json.hpp"

namespace player {

// A clip (or a still, named "still:" and the node id) became visible.
struct ClipShown {
  std::string name;
  double speed = 1.0;
  std::optional<bool> moves;  // the engine asked for the clip's movement to be reported
};

// Right after ClipShown, when the clip moves and the catalogue has its movement.
struct ClipMovement {
  std::string name;
  json::Value movement;
  double speed = 1.0;
  double scaled_duration = 0;  // catalogue duration / speed
};

struct PoseShown {
  std::string name;
};

// An engine notice passed on as it came (a trigger done, and whether it was used).
struct EngineNotice {
  std::string text;
  bool flag = false;
};

// An engine error, a clip that timed out, or a delivery that could not be loaded.
struct Error {
  std::string code;
  std::string detail;
};

using PlayerReport = std::variant<ClipShown, ClipMovement, PoseShown, EngineNotice, Error>;

}  // namespace player
