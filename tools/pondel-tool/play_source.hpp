// Where `play` takes its character from, and the player it opens on it,
// with open_player as the app opens it.
//
// A canvas (API base, canvas id, key: the character configuration's values,
// under the environment's as in the app) plays its kept release under the
// base folder at once, and the player's own release checks run. A character
// folder (the canvas server's layout: delivery.json and media named
// relative to it) is copied into the kept store's files folder and loaded
// from there; the environment does not apply to it and nothing is checked.
//
// Threads: the caller's thread owns the player.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "base/wake.hpp"
#include "platform/clock.hpp"
#include "player/fetch.hpp"
#include "player/player.hpp"

namespace tool {

struct FolderSource {
  std::filesystem::path folder;
};
using PlaySource = std::variant<FolderSource, player::CanvasSettings>;

struct PlayOptions {
  PlaySource source;
  std::filesystem::path base;  // the base folder; the kept store lives under it
  std::uint32_t size = 0;
  const platform::Clock* clock = nullptr;
  base::WakeUp wake;
};

// Nothing here waits for the network. A folder whose delivery.json cannot
// be read, or whose files cannot be copied, is an error (its text).
std::expected<player::Player, std::string> open_for_play(const PlayOptions& options);

}  // namespace tool
