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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/wake.hpp"
#include "engine/commands.hpp"
#include "media/frame.hpp"
#include "media/mixer.hpp"
#include "net/http.hpp"
#include "platform/clock.hpp"
#include "player/fetch.hpp"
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
  // Where the release checks ask; none: no checks, only what is loaded plays.
  std::optional<FetchConfig> fetch;
  std::shared_ptr<const net::HttpClient> http;  // for the checks; null: the shared client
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

// The sound files, for diagnostics and tests.
struct SoundsView {
  std::size_t pending = 0;  // being loaded
  std::size_t loaded = 0;   // kept decoded
  struct Active {
    std::uint64_t id = 0;  // the mixer's
    bool looping = false;
  };
  std::vector<Active> active;  // started in the mixer, oldest first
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

  // An input for the engine (SetInput, FireTrigger, Pose, Preview, Reset).
  // Before begin, inputs are kept in the input history (the last SetInput of
  // each name, the triggers in order), sent, and, once the shell has started,
  // the first clip is prepared again so the first picture reflects them;
  // Pose, Preview and Reset wait and are sent in order after the engine's
  // start at begin. After begin: sent at once, or held while paused and sent
  // in order on resume.
  // Without an engine or once closed: dropped (SetInput values are still
  // remembered for the next engine).
  void input(const engine::Command& command);
  // The last value of every SetInput given (non-finite numbers left out),
  // for a new delivery's engine.
  const std::map<std::string, engine::InputValue>& replay_inputs() const;
  const std::vector<engine::Command>& input_history() const;

  // The shell ran its first frame: the first clip is prepared from here on.
  void mark_shell_started();
  // Warm-up: a fresh engine from the delivery, with the input history, is
  // started at time 0 and its first clip (or still) is prepared but not
  // started; when its first frame is ready the player begins (autoplay).
  // Not once begun or closed. Without a loadable delivery it only marks the
  // first clip ready: a delivery that comes later begins.
  void prepare_first_clip();
  bool first_clip_ready() const;
  // Autoplay as the shell wants it, no longer taken from the delivery.
  void fix_autoplay(bool on);

  // Starts the player clock and the engine (Start at time 0), then applies
  // the pause state. Nothing without an engine.
  void begin();
  bool begun() const;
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
  // The user's Sound setting, for all sound: off mutes the clip sounds,
  // stops the running sound files and starts none until it is on again (a
  // looping sound comes back at its next PlaySound).
  void set_sound(bool on);

  // Handles the file results that arrived.
  void pump();
  // Once per frame: moves both slots on, switches to a slot that became
  // ready, reports clip ends and failures, and lets due engine timers fire.
  void advance_slots();

  // Stops everything: loader threads, the check and keep threads (their
  // transfers aborted), sounds, slots; drops the engine and a staged
  // delivery.
  void close();

  // ---- refresh: the release check and the switch to a newer release.
  // The check ("pondel-check") and keep ("pondel-keep") threads run one at
  // a time and hand their results over here; only the owner thread calls.

  // Once per frame, after advance_slots: handles a finished check, then a
  // finished keep job, then starts a check when one is due (the first at
  // the first call).
  void refresh_step();
  // A newer release, kept whole, waiting for the character to idle at its
  // initial node's loop (or applied at once before begin).
  const std::optional<std::string>& staged_delivery() const;
  // Puts the staged delivery in place of the playing one; false when none
  // was staged or it does not load (the playing one then stays).
  bool apply_staged_delivery();
  // The same release with re-signed URLs: the catalogue takes the new URLs
  // and the clips that failed are tried again.
  void refresh_urls(std::string_view text);
  // When the next check is due (clock seconds), and the wait after the next
  // failure with nothing playable.
  std::optional<double> refresh_due() const;
  double retry_delay() const;
  // A check or keep job is in flight.
  bool refreshing() const;
  // The player has an engine: something playable is loaded.
  bool playable() const;

  // The player clock in whole milliseconds: the engine's time.
  std::uint64_t now_ms() const;
  // The next engine timer, when it runs.
  std::optional<std::uint64_t> engine_deadline() const;

  // What the shell draws, not copied: the current slot's picture, else the
  // still; none when nothing is shown. Its size is the buffer's. Valid until
  // the next call that is not a query.
  const media::FrameBuffer* picture() const;
  // Whether the picture changed (another buffer, a new frame in it, or
  // nothing shown any more) since the last call.
  bool take_redraw();
  // The reports made since the last call, oldest first.
  std::vector<PlayerReport> take_reports();

  // The current delivery's capabilities, when it has any; valid until the
  // next delivery is loaded.
  const json::Value* capabilities() const;

  std::optional<int> current_slot() const;
  // The loop's questions each turn, answered without a copy: the current
  // slot's clip plays; a slot is opening its clip, sound files are loading
  // or files found at once wait for the next pump.
  bool playing() const;
  bool waiting_for_files() const;
  SlotView slot(int index) const;
  SoundsView sounds() const;
  std::uint64_t current_token() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace player
