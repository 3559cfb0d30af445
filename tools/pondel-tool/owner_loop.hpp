// The owner loop of a tool that plays sleeps on a base::WakeCounter
// (workers call its hook after each hand-over) for at most this long.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "player/player.hpp"
#include "shell/frame_delay.hpp"

namespace tool {

// How long the loop may sleep when no worker wakes it: the app's frame
// delay (one 120th of a second while a slot is on screen or a file is
// awaited, a twentieth while a still stands), never past the next input.
inline double sleep_for(const player::Player& p, std::optional<std::uint64_t> next_input_ms) {
  // Without a pointer controller the frame delay reads no time.
  double wait = shell::frame_delay(0.0, shell::pace_of(p, true), true, std::nullopt);
  if (next_input_ms) {
    const std::uint64_t now_ms = p.now_ms();
    const std::uint64_t due = *next_input_ms;
    wait = std::min(wait, static_cast<double>(due > now_ms ? due - now_ms : 0) / 1000.0);
  }
  return wait;
}

}  // namespace tool
