// The player's state and the operations behind the public Player, shared by
// the player's source files (one per concern). Everything here runs on the
// owner thread only; worker threads reach it through the loader channels and
// the decoders' records.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "engine/engine.hpp"
#include "player/fetch.hpp"
#include "player/keep_thread.hpp"
#include "player/library.hpp"
#include "player/loader.hpp"
#include "player/player.hpp"
#include "player/refresh_schedule.hpp"
#include "player/sound_loader.hpp"
#include "slot.hpp"

namespace player {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

struct ClipRecord {
  std::string name;  // the edge id, or "still:" and the node id
  std::optional<std::string> key;
  double speed = 1;
  std::uint64_t token = 0;
  bool moves = false;
  bool warm_up = false;  // prepare only, do not start
  bool end_reported = false;
  bool file_ready = false;  // the file was handed to the slot
};

// Why a clip cannot be played. Its file not had (in time) is mended by a
// later check that finds the file; a clip that did not decode waits for new
// URLs or a new release, so that a broken file is not tried at every entry.
enum class ClipFault : std::uint8_t { file, decoding };

struct ClipFile {
  int slot = 0;
  std::uint64_t token = 0;
};
struct Prefetch {
  std::string key;
  int slot = 0;
};
struct PreloadCheck {
  std::string name;
};
struct StillFile {
  std::uint64_t token = 0;
};
using RequestPurpose = std::variant<ClipFile, Prefetch, PreloadCheck, StillFile>;

struct ChosenFile {
  std::string url;
  std::string key;
};

// The variant for the character's size: the smallest at least as large as
// its longer side, else the plain file, else the largest variant.
std::optional<ChosenFile> choose_file(const Clip& clip, std::uint32_t width, std::uint32_t height);

struct Player::Impl {
  explicit Impl(PlayerSetup s);

  // ---- the player clock (player.cpp)

  double now() const { return clock->now(); }

  std::uint64_t now_ms() const {
    const double running = clock_running ? std::max(now() - clock_mark, 0.0) : 0.0;
    const double ms = std::floor((running + clock_accum) * 1000.0);
    if (!(ms >= 0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
  }

  void start_clock() {
    if (clock_running) return;
    clock_running = true;
    clock_mark = now();
  }

  void stop_clock() {
    if (clock_running) clock_accum += std::max(now() - clock_mark, 0.0);
    clock_running = false;
  }

  // ---- the engine's queue (player.cpp)

  void send(const engine::Command& command);
  void carry_out(const engine::Output& output);
  // A clip that never started: what the idle slot prepares is given up.
  void abandon_pending();
  void recompute_deadline() {
    engine_deadline = std::nullopt;
    if (begun && !paused && !closed && engine) engine_deadline = engine->next_timer();
  }

  // ---- pause, size, sound, close (player.cpp)

  void update_pause();
  void set_size(std::uint32_t w, std::uint32_t h);
  void set_sound(bool on);
  void close();
  const media::FrameBuffer* picture() const;

  // ---- clips, slots and prefetch (player_clips.cpp)

  const Clip* clip_of(std::string_view name) const {
    if (!library) return nullptr;
    const auto found = library->clips.find(std::string(name));
    return found == library->clips.end() ? nullptr : &found->second;
  }
  std::optional<ChosenFile> file_for(std::string_view name) const {
    const Clip* clip = clip_of(name);
    if (clip == nullptr) return std::nullopt;
    return choose_file(*clip, target_width, target_height);
  }
  bool has_audio(std::string_view name) const {
    const Clip* clip = clip_of(name);
    return clip != nullptr && clip->has_audio;
  }
  bool at_target_size(int index) const {
    const Slot& s = slots.at(index);
    return s.width == target_width && s.height == target_height;
  }

  void play_clip(const std::string& name, bool moves, double speed, bool warm_up);
  void restart_in_place(int cur, ClipRecord record, bool warm_up);
  // The handover: the slot's clip goes on screen.
  void switch_to(int index);
  void shown(const std::string& name, double speed, std::optional<bool> moves);
  void first_ready();
  void clip_failure(const ClipRecord& record, int index, ClipFault fault);
  void mark_unusable(const std::string& name);
  // A decoding fault is never taken back for a file's.
  void note_failed(const std::string& name, ClipFault fault);
  // The clip's file is here: a clip that failed only for want of it is
  // usable again.
  void file_found(const std::string& name);
  void preload_check(const std::string& name);
  // The looping clip preloaded last continues the transition on screen when
  // it plays in the node the transition leads to.
  bool continues(const std::string& loop, const ClipRecord& on_screen) const;
  void prefetch();
  void clip_file_arrived(const ClipFile& p, const SoundReply& reply);
  void advance_slots();
  media::DecodeOptions decode_options() const { return {decoder_threads, wake}; }

  // ---- stills (player_clips.cpp)

  void show_still(const std::optional<std::string>& node, bool warm_up);
  void show_still_picture(ClipRecord record, std::optional<media::FrameBuffer> still);

  // ---- files (player_files.cpp)

  // A file that is already here is resolved at once; anything else goes to
  // a loader thread.
  std::uint64_t request_file(const std::string& url);
  void pump();
  void arrived(SoundReply& reply);

  // ---- sound files (player_sounds.cpp)

  void play_clip_sound(const std::string& name);
  // A sound file's reply; false when the id is no sound request.
  bool sound_arrived(SoundReply& reply);
  void play_sound(const media::SoundBuffer& sound, float volume, bool looping);
  void stop_sounds(bool loops_only);
  // Forgets decoded sounds whose file the library no longer names; called
  // whenever the library changes (a new delivery, refreshed URLs).
  void prune_loaded_sounds();

  // ---- inputs, delivery, warm-up and begin (player_start.cpp)

  void input(const engine::Command& command);
  // Gives a fresh engine the inputs given before begin, at time 0, its
  // outputs dropped.
  void replay_input_history(engine::Engine& into) const;
  void load_delivery(std::string_view text);
  void mark_shell_started();
  void prepare_first_clip();
  // Nothing while there is no engine.
  void begin();

  // ---- refresh (player_refresh.cpp)

  void refresh_step();
  void start_check();
  void start_keep(const CanvasSuccess& result, bool switch_after);
  void check_finished(CanvasResult result);
  void keep_finished(KeepResult result);
  // Reported, and the next check scheduled after the failure.
  void refresh_failed(std::string detail);
  void refresh_urls(std::string_view text);
  bool apply_staged_delivery();
  // An in-node PlayClip of the idle loop at the initial node waits while a
  // staged delivery can replace the playing one exactly here.
  void play_or_defer(const engine::PlayClip& clip);
  // That batch's PlaySound of the deferred clip waits with it.
  bool hold_with_deferred(const std::string& name);
  // After each command's outputs: the staged delivery, else the deferred clip.
  void end_of_batch();
  // Close: the check and keep threads are asked to stop, then joined.
  void stop_refresh();
  void join_refresh();

  std::optional<FetchConfig> fetch;
  std::shared_ptr<const net::HttpClient> http;
  CheckThread check;
  KeepThread keep;
  bool keep_switch = false;
  bool first_check_started = false;
  RefreshSchedule schedule;
  std::optional<std::string> staged_delivery;
  struct DeferredClip {
    std::string name;
    double speed = 1;
    std::vector<std::string> sounds;  // PlaySound of the same batch
  };
  std::optional<DeferredClip> deferred_clip;

  // ---- state

  const platform::Clock* clock;
  std::shared_ptr<KeptStore> store;
  std::shared_ptr<base::Channel<LoaderRequest>> requests_out;
  std::shared_ptr<base::Channel<SoundReply>> replies_in;
  FileLoader loader;
  std::uint64_t loader_counter = 0;
  std::deque<SoundReply> immediate;  // results that were ready at once
  MixerLink audio;
  std::uint32_t target_width;
  std::uint32_t target_height;
  base::WakeUp wake;
  int decoder_threads;

  bool clock_running = false;
  double clock_mark = 0;
  double clock_accum = 0;
  std::optional<std::uint64_t> engine_deadline;

  std::array<Slot, 2> slots;
  std::array<std::optional<ClipRecord>, 2> records;
  std::optional<int> current_slot;
  std::optional<Library> library;
  std::optional<engine::Engine> engine;
  std::string delivery_text;
  std::optional<LoadError> load_error;
  std::vector<PlayerReport> reports;
  std::vector<engine::Command> early_commands;
  std::vector<engine::Command> held_commands;
  std::deque<engine::Command> queue;
  std::optional<ClipRecord> still_record;
  std::optional<media::FrameBuffer> still_picture;
  std::optional<std::string> preloaded_loop;
  std::map<std::string, ClipFault> failed_clips;
  std::map<std::uint64_t, RequestPurpose> requests;
  std::vector<engine::Command>
      input_history;  // before begin: the last SetInput of each name, triggers
  std::map<std::string, engine::InputValue> replay_inputs;  // the last value of every SetInput

  struct PendingSound {
    float volume = 1;
    bool looping = false;
    std::string kept_name;  // the file's kept name: loaded_sounds' key
  };
  struct ActiveSound {
    std::uint64_t id = 0;
    bool looping = false;
  };
  std::map<std::uint64_t, PendingSound> pending_sounds;     // by loader request id
  std::map<std::string, media::SoundBuffer> loaded_sounds;  // by kept file name
  std::vector<ActiveSound> active_sounds;                   // started in the mixer

  std::uint64_t request_counter = 0;
  std::uint64_t current_token = 0;
  bool redraw = false;
  bool sound_on = true;
  bool autoplay = true;
  bool autoplay_fixed = false;
  bool shell_started = false;
  bool first_clip_ready = false;
  bool begun = false;
  bool paused_by_shell = false;
  bool paused_quiet = false;
  bool paused = false;
  bool closed = false;
  bool in_send = false;
};

}  // namespace player
