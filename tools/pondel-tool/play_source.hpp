// Where `play` takes its character from, and the player it opens on it.
//
// A canvas (API base, canvas id, key) is opened as the app opens it: the
// kept release under the base folder plays at once, and a release check
// runs; a release that arrives while nothing plays is loaded directly and
// kept in the background. A character folder (the canvas server's layout:
// delivery.json and media named relative to it) is copied into the kept
// store's files folder and loaded from there, with no network.
//
// Threads: one owner thread makes every call; the check and keep work runs
// on threads of their own that call the wake-up hook when they are done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/wake.hpp"
#include "media/audio_output.hpp"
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

class PlaySession {
 public:
  // Opens the player; nothing here waits for the network. A folder whose
  // delivery.json cannot be read is an error (its text).
  static std::expected<std::unique_ptr<PlaySession>, std::string> open(PlayOptions options);
  ~PlaySession();
  PlaySession(const PlaySession&) = delete;
  PlaySession& operator=(const PlaySession&) = delete;

  player::Player& player() { return *player_; }

  // Takes the release check's answer when it came. Returns the check's
  // failure text once, when it failed.
  std::optional<std::string> poll();
  // A delivery was given to the player (it may have been refused).
  bool loaded() const { return loaded_; }

  struct Work;  // the check and keep threads

 private:
  PlaySession() = default;
  void load(const std::string& text);

  std::shared_ptr<media::AudioOutput> audio_;
  std::unique_ptr<player::Player> player_;
  std::unique_ptr<Work> work_;
  bool loaded_ = false;
};

}  // namespace tool
