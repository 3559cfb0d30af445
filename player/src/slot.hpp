// A playback slot: one clip file open on its own decoding thread, its
// picture, and its place on the slot's clock. The player owns two and calls
// them on its own thread only; the decoding thread shares nothing but the
// decoder's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "media/decode.hpp"
#include "media/frame.hpp"
#include "media/mixer.hpp"
#include "media/sound.hpp"

namespace player {

// The mixer as slots and sound effects reach it; without a mixer everything
// plays silently.
struct MixerLink {
  std::shared_ptr<media::Mixer> mixer;
  std::shared_ptr<const media::StreamClock> clock;
  std::uint64_t sound_counter = 0;  // source of sound ids

  bool present() const { return mixer && clock; }
  std::uint64_t next_id() { return ++sound_counter; }
};

enum class SlotState : std::uint8_t { empty = 0, opening = 1, ready = 2, failed = 3 };

// How long a slot may stay opening before its clip fails.
inline constexpr double slot_opening_limit_s = 10.0;

struct Slot {
  enum class Change : std::uint8_t { none, ready, failed, ended, broke };
  struct Advance {
    Change change = Change::none;
    bool picture_changed = false;
  };

  // Opens `path` at this size, or keeps what is open when it is the same
  // file at the same size and has not been played yet. True when what it
  // kept already shows its first frame.
  bool open(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h, double now,
            const media::DecodeOptions& options, MixerLink& audio);
  // Stops and drops the decoder and forgets the clip.
  void close(MixerLink& audio);
  // Once per frame: takes what the decoder handed over and the frames due.
  Advance advance(double now, MixerLink& audio);
  // From the clip's first frame again, in place: a new generation, so frames
  // made for the run before are never shown. Only on a ready slot.
  void restart(MixerLink& audio);

  // Only in the ready state. The picture waits for the sound's delay.
  void play(double rate, double x, MixerLink& audio);
  void pause(double x, MixerLink& audio);
  void set_muted(bool mute, double now, MixerLink& audio);

  // The clip position in ms at `now`.
  double position(double now) const;
  std::optional<double> duration_ms() const;

  SlotState state = SlotState::empty;
  bool playing = false;
  double start = 0;  // clock reading when the slot last started
  std::optional<std::filesystem::path> path;
  std::optional<media::ClipInfo> info;
  std::optional<media::FrameBuffer> picture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<media::ClipDecoder> decoder;
  double opened_at = 0;
  std::optional<media::SoundBuffer> sound;
  std::uint64_t generation = 0;
  double position_ms = 0;  // when the slot last stopped or started
  double speed = 1;
  std::optional<std::uint64_t> mixer_sound;  // while the slot's sound is in the mixer
  bool started = false;                      // play was called at least once
  bool muted = false;
  bool ended = false;

 private:
  void show(media::ReadyFrame frame);
  void remove_sound(MixerLink& audio);
  // The delay in ms until it is heard.
  std::uint64_t add_sound(double start_ms, MixerLink& audio);
};

}  // namespace player
