// The mixer: any number of decoded sounds played at once on one output,
// each scheduled a little ahead at an instant the output can keep.
//
// Threads: the player's thread adds, removes, pauses and queries; the audio
// thread calls render for every buffer. One lock guards the shared state.
// The player's side never allocates or frees while holding it (storage is
// grown and finished voices are released outside the lock), so the audio
// thread waits at most for a few moves; render itself neither allocates nor
// frees in steady state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "media/sound.hpp"

namespace media {

// The output's clock in nanoseconds (the audio clock).
class StreamClock {
 public:
  virtual ~StreamClock() = default;
  virtual std::uint64_t now_ns() const = 0;
};

enum class SampleFormat : std::uint8_t { F32, I32, I16, U16 };

// One device buffer to fill, interleaved, in the device's sample format.
using OutputBuffer = std::variant<std::span<float>, std::span<std::int32_t>,
                                  std::span<std::int16_t>, std::span<std::uint16_t>>;

struct OutputFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

class Mixer {
 public:
  static constexpr std::uint64_t ms = 1'000'000;
  static constexpr std::uint64_t margin_ns = 20 * ms;
  static constexpr std::uint64_t latency_cap_ns = 2'000 * ms;
  static constexpr std::uint64_t buffer_time_cap_ns = 1'000 * ms;
  static constexpr float max_volume = 4.0F;

  Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  ~Mixer();

  // Schedules a sound; returns the delay in ms until it is heard, or 0 when
  // the sound is dropped (empty, rate 0, or start_ms past its end).
  std::uint64_t add_sound(const StreamClock& clock, std::uint64_t id, const SoundBuffer& sound,
                          float volume, bool looping, bool clip_sound, std::uint64_t start_ms,
                          float speed);
  void remove_sound(std::uint64_t id);
  void set_paused(const StreamClock& clock, bool paused);
  // The delay a sound added now would get, in ms.
  std::uint64_t queued_ms() const;
  // When the mixer last found itself paused or without voices (audio clock).
  std::optional<std::uint64_t> idle_since() const;
  std::size_t voice_count() const;
  // Whether a voice with this id is still scheduled or playing (a sound
  // that ended is gone once render has seen it).
  bool has_sound(std::uint64_t id) const;

  // Audio thread: fills `out` (frames x format.channels values) for the
  // buffer that will be heard at playback_ns; callback_ns is the clock now.
  void render(OutputBuffer out, OutputFormat format, std::uint64_t playback_ns,
              std::uint64_t callback_ns);
  // Audio thread, before the stream starts: room for buffers of this many
  // values, so that render does not allocate.
  void reserve_scratch(std::size_t values);

 private:
  struct Voice {
    bool scheduled = true;
    std::uint64_t start_at = 0;
    SoundBuffer sound;
    std::uint64_t id = 0;
    std::uint16_t channels = 1;  // max(sound channels, 1)
    double speed = 1.0;
    double position = 0.0;
    float volume = 1.0F;
    bool looping = false;
    bool clip_sound = false;
  };

  // Mixes one voice into `out`; true when it has finished.
  static bool mix_voice(Voice& voice, std::span<float> out, OutputFormat format,
                        std::uint64_t playback_ns);
  std::uint64_t margin_locked() const;
  // Player thread: room for one more voice; grows storage outside the lock.
  void make_room();
  // Player thread: frees the voices render or remove_sound retired.
  void release_retired();

  mutable std::mutex mutex_;
  // Guarded by mutex_. voices_.size() + retired_.size() <= capacity_, and
  // both vectors have that capacity, so moving between them never allocates.
  std::vector<Voice> voices_;
  std::vector<Voice> retired_;
  std::size_t capacity_ = 0;
  std::optional<std::uint64_t> idle_since_;
  std::uint64_t pause_started_ = 0;
  std::uint64_t latency_ = 20 * ms;
  std::uint64_t buffer_time_ = 10 * ms;
  bool paused_ = false;

  // Audio thread only.
  std::vector<float> scratch_;
};

}  // namespace media
