// The player: turns the behaviour engine's outputs into clips on two
// playback slots, stills and sounds, on the player clock.
//
// The clip on screen plays on the current slot while the other one prepares
// the next clip, so a switch happens on a frame that is already decoded; a
// clip asked for again while on screen restarts in place. Every engine
// output is handled in order through one queue; what the player sends the
// engine while reacting (a clip started, ended or failed) is appended and
// handled in the same pass.
//
// Threads: one owner thread (the shell's) makes every call. Each slot's
// decoding thread and the two file loader threads hand their results over
// and call the setup's wake-up hook; the owner then calls pump and
// advance_slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wake.hpp"
#include "engine/commands.hpp"
#include "media/frame.hpp"
#include "media/mixer.hpp"
#include "platform/clock.hpp"
#include "player/kept.hpp"
#include "player/report.hpp"

namespace player {

struct PlayerSetup {
  const platform::Clock* clock = nullptr;  // the player clock's source; outlives the player
  std::shared_ptr<KeptStore> store;        // resolves media URLs; null: nothing resolves
  std::shared_ptr<media::Mixer> mixer;     // null: everything plays silently
  std::shared_ptr<const media::StreamClock> audio_clock;  // the mixer's output clock
  std::uint32_t width = 0;  // the character's size: frames are made at it
  std::uint32_t height = 0;
  base::WakeUp wake;        // called on worker threads after each hand-over
  int decoder_threads = 0;  // dav1d threads per clip; 0: the decoder's default
};

// Where a slot is, for diagnostics and tests.
struct SlotView {
  enum class State : std::uint8_t { empty, opening, ready, failed };
  State state = State::empty;
  std::optional<std::filesystem::path> file;  // open on the slot
  std::optional<std::string> clip;            // the clip asked for on it
  std::optional<std::uint64_t> token;
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool playing = false;
  bool ended = false;
  double position_ms = 0;          // at the clock's reading now
  std::size_t frames_waiting = 0;  // made by the decoding thread, not taken yet
  bool run_over = false;           // the decoder made its last frame of this run, or failed
};

class Player {
 public:
  // Starts the file loader threads on the setup's store.
  explicit Player(PlayerSetup setup);
  Player(Player&&) noexcept;
  Player& operator=(Player&&) noexcept;
  // Closes the player.
  ~Player();

  // Builds the engine and the clip catalogue from a delivery document. On
  // failure the player has neither, and load_error says why: the engine's
  // code, or "unreadable" when the catalogue cannot be read.
  void load_delivery(std::string_view text);
  struct LoadError {
    std::string code;
    std::string detail;
  };
  const std::optional<LoadError>& load_error() const;

  // Starts the player clock and the engine (Start at time 0), then applies
  // the pause state.
  void begin();
  // Queues a command for the engine and, unless a pass is running, handles
  // the queue with every output in order.
  void send(const engine::Command& command);

  // Pause reasons; update_pause applies them (the clock stops, the slot on
  // screen and the mixer pause).
  void set_paused_by_shell(bool paused);
  void set_paused_quiet(bool paused);
  void update_pause();

  // Frames are made at this size from the next clip on; 0 or no change:
  // ignored.
  void set_size(std::uint32_t width, std::uint32_t height);
  // The user's Sound setting.
  void set_sound(bool on);

  // Handles the file results that arrived.
  void pump();
  // Once per frame: moves both slots on, switches to a slot that became
  // ready, reports clip ends and failures, and lets due engine timers fire.
  void advance_slots();

  // Stops everything: loader threads, sounds, slots; drops the engine.
  void close();

  // The player clock in whole milliseconds: the engine's time.
  std::uint64_t now_ms() const;
  // The next engine timer, when it runs.
  std::optional<std::uint64_t> engine_deadline() const;

  // What the shell draws: the current slot's picture, else the still; none
  // before anything was shown.
  const media::FrameBuffer* picture() const;
  // Whether the picture changed since the last call.
  bool take_redraw();
  // The reports made since the last call, oldest first.
  std::vector<PlayerReport> take_reports();

  std::optional<int> current_slot() const;
  SlotView slot(int index) const;
  std::uint64_t current_token() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace player
