/*
 * Adds up the playing sounds into the buffer an audio device asks for. Callers add, remove and
 * pause voices under a mutex; render resamples the voices that are due into a float scratch buffer
 * and converts the sum to the output's sample type. New and resumed voices start a margin ahead,
 * computed from the latency and buffer length render last measured. Finished voices are parked in
 * retired_ and freed outside the lock by a later call, which spares render the freeing.
 */
#include "media/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace media {
namespace {

// Nanoseconds times a sample rate outgrow 64 bits: at 48000 Hz after about 4.4 days.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t ns_per_s = 1'000'000'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t ceil_ms(std::uint64_t ns) {
  return ns / Mixer::ms + (ns % Mixer::ms != 0 ? 1 : 0);
}

// Keeps a read position inside the sound; a position that is no longer a
// number (an absurd speed) starts over.
double wrap(double position, std::size_t frames) {
  // With 1000 frames, 1030.5 becomes 30.5. fmod keeps the sign and gives NaN for an infinite
  // position; both fail the range test and yield 0.
  const double wrapped = std::fmod(position, static_cast<double>(frames));
  return wrapped >= 0.0 && wrapped < static_cast<double>(frames) ? wrapped : 0.0;
}

// NaN is caught first, as std::clamp would pass it through.
float unit(float v) {
  return std::isnan(v) ? 0.0F : std::clamp(v, -1.0F, 1.0F);
}

// Full scale 1.0 gives 32768, one more than fits, and is held at 32767; -1.0 gives -32768 exactly.
std::int16_t to_i16(float v) {
  return static_cast<std::int16_t>(std::clamp(unit(v) * 32768.0F, -32768.0F, 32767.0F));
}

void convert(std::span<const float> scratch, OutputBuffer out) {
  std::visit(
      [&](auto target) {
        using T = typename decltype(target)::value_type;
        for (std::size_t i = 0; i < target.size(); ++i) {
          const float v = scratch[i];
          if constexpr (std::is_same_v<T, float>) {
            target[i] = unit(v);
          } else if constexpr (std::is_same_v<T, std::int32_t>) {
            // Done in double, because a float cannot hold 2147483647 and would round it up out of
            // range.
            const double x = static_cast<double>(unit(v)) * 2147483648.0;
            target[i] = static_cast<std::int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
          } else if constexpr (std::is_same_v<T, std::int16_t>) {
            target[i] = to_i16(v);
          } else {
            // Flipping the top bit moves the zero line to the middle: -32768 becomes 0, 0 becomes
            // 32768 and 32767 becomes 65535.
            target[i] = static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(v)) ^ 0x8000U);
          }
        }
      },
      out);
}

}  // namespace

Mixer::Mixer() = default;
Mixer::~Mixer() = default;

std::uint64_t Mixer::margin_locked() const {
  return latency_ + buffer_time_ + margin_ns;
}

// Grows storage so that one more voice fits, allocating outside the lock so that render does not
// wait for it. Each list gets room for capacity_ voices, the limit for both together, so moving a
// voice between them needs no allocation.
void Mixer::make_room() {
  for (;;) {
    std::size_t cap = 0;
    {
      const std::lock_guard lock(mutex_);
      if (voices_.size() + retired_.size() < capacity_) return;
      cap = capacity_;
    }
    const std::size_t grown = std::max<std::size_t>(16, cap * 2);
    std::vector<Voice> voices;
    std::vector<Voice> retired;
    voices.reserve(grown);
    retired.reserve(grown);
    {
      const std::lock_guard lock(mutex_);
      if (capacity_ != cap) continue;  // grown meanwhile by another caller
      std::move(voices_.begin(), voices_.end(), std::back_inserter(voices));
      std::move(retired_.begin(), retired_.end(), std::back_inserter(retired));
      voices_.swap(voices);
      retired_.swap(retired);
      capacity_ = grown;
    }
    // The old storage goes here, outside the lock.
  }
}

// Swaps in an empty list with the same room reserved, so render can go on retiring voices without
// allocating.
void Mixer::release_retired() {
  std::size_t cap = 0;
  {
    const std::lock_guard lock(mutex_);
    if (retired_.empty()) return;
    cap = capacity_;
  }
  std::vector<Voice> spare;
  spare.reserve(cap);
  {
    const std::lock_guard lock(mutex_);
    if (capacity_ != cap) return;  // grown meanwhile; the next call frees them
    retired_.swap(spare);
  }
  // The finished voices, and maybe the last reference to their samples,
  // are freed here, outside the lock.
}

// Returns the milliseconds until the sound is due, or 0 when it was not added: no whole frame, no
// sample rate, or a start past the end without looping.
std::uint64_t Mixer::add_sound(const StreamClock& clock, std::uint64_t id, const SoundBuffer& sound,
                               float volume, bool looping, bool clip_sound, std::uint64_t start_ms,
                               float speed) {
  const std::uint16_t channels = std::max<std::uint16_t>(sound.channels, 1);
  const std::size_t frames = sound.data().size() / channels;
  if (sound.data().size() < channels || sound.sample_rate == 0) return 0;

  Voice voice;
  voice.sound = sound;
  voice.id = id;
  voice.channels = channels;
  voice.speed = std::isfinite(speed) && speed > 0.0F ? static_cast<double>(speed) : 1.0;
  // In source frames: 1500 ms at 44100 Hz is 66150.
  voice.position = static_cast<double>(sound.sample_rate) * static_cast<double>(start_ms) / 1000.0;
  if (looping) {
    voice.position = wrap(voice.position, frames);
  } else if (voice.position >= static_cast<double>(frames)) {
    return 0;
  }
  voice.volume = std::isnan(volume) ? 0.0F : std::clamp(volume, 0.0F, max_volume);
  voice.looping = looping;
  voice.clip_sound = clip_sound;

  // Retired voices count towards the room, so they go first and may make growing unnecessary.
  release_retired();
  make_room();
  const std::uint64_t now = clock.now_ns();
  std::uint64_t margin = 0;
  {
    const std::lock_guard lock(mutex_);
    margin = margin_locked();
    voice.start_at = saturating_add(now, margin);
    voices_.push_back(std::move(voice));
    idle_since_.reset();
  }
  return ceil_ms(margin);
}

// Every voice with the id goes. The others close up in order, and the removed ones are only parked
// under the lock.
void Mixer::remove_sound(std::uint64_t id) {
  {
    const std::lock_guard lock(mutex_);
    std::size_t keep = 0;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (voices_[i].id == id) {
        retired_.push_back(std::move(voices_[i]));
      } else {
        if (keep != i) voices_[keep] = std::move(voices_[i]);
        ++keep;
      }
    }
    voices_.erase(voices_.begin() + static_cast<std::ptrdiff_t>(keep), voices_.end());
  }
  release_retired();
}

void Mixer::set_paused(const StreamClock& clock, bool paused) {
  const std::uint64_t now = clock.now_ns();
  {
    const std::lock_guard lock(mutex_);
    // A repeated pause must not reset pause_started_, or the time already paused would be lost.
    if (paused_ == paused) return;
    paused_ = paused;
    if (paused) {
      pause_started_ = now;
    } else {
      const std::uint64_t pause = now > pause_started_ ? now - pause_started_ : 0;
      const std::uint64_t earliest = saturating_add(now, margin_locked());
      // A voice not yet started keeps its remaining wait: due at 500 and paused for 300, it moves
      // to 800, unless that is before `earliest`.
      for (Voice& v : voices_) {
        // A playing voice starts again where it stopped, a margin from now.
        v.start_at = v.scheduled ? std::max(saturating_add(v.start_at, pause), earliest) : earliest;
        v.scheduled = true;
      }
      idle_since_.reset();
    }
  }
  release_retired();
}

std::uint64_t Mixer::queued_ms() const {
  const std::lock_guard lock(mutex_);
  return ceil_ms(margin_locked());
}

std::optional<std::uint64_t> Mixer::idle_since() const {
  const std::lock_guard lock(mutex_);
  return idle_since_;
}

std::size_t Mixer::voice_count() const {
  const std::lock_guard lock(mutex_);
  return voices_.size();
}

bool Mixer::has_sound(std::uint64_t id) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::any_of(voices_, [id](const Voice& v) { return v.id == id; });
}

void Mixer::reserve_scratch(std::size_t values) {
  if (scratch_.size() < values) scratch_.resize(values);
}

// Adds one voice to `out` and returns true when it is finished and should be retired. Its position
// counts source frames with a fraction and carries over from buffer to buffer.
bool Mixer::mix_voice(Voice& voice, std::span<float> out, OutputFormat format,
                      std::uint64_t playback_ns) {
  const std::size_t out_channels = format.channels;
  const std::size_t out_frames = out.size() / out_channels;
  const std::size_t ch = voice.channels;
  const std::span<const float> s = voice.sound.data();
  const std::size_t frames = s.size() / ch;
  const double source_rate = voice.sound.sample_rate;

  std::size_t first = 0;
  if (voice.scheduled) {
    if (voice.start_at > playback_ns) {
      // Distance to the start in output frames, rounded to the nearest: 10 ms at 48000 Hz is 480.
      const Wide ahead = static_cast<Wide>(voice.start_at - playback_ns) * format.sample_rate;
      const Wide d = (ahead + ns_per_s / 2) / ns_per_s;
      if (d >= out_frames) return false;
      first = static_cast<std::size_t>(d);
    } else if (voice.clip_sound) {
      // Started late: skip what the picture has already shown.
      const double late = static_cast<double>(playback_ns - voice.start_at) / 1e9;
      // 20 ms late at 48000 Hz and speed 1 skips 960 frames. Voices that are not clip sounds play
      // from their position however late they are.
      voice.position += source_rate * late * voice.speed;
      if (voice.position >= static_cast<double>(frames)) {
        if (!voice.looping) return true;
        voice.position = wrap(voice.position, frames);
      }
    }
    voice.scheduled = false;
  }

  const float gain = voice.volume;
  // Source frames per output frame: 44100 into 48000 at speed 1 is 0.91875.
  const double step = source_rate / format.sample_rate * voice.speed;
  for (std::size_t f = first; f < out_frames; ++f) {
    if (!(voice.position < static_cast<double>(frames))) {
      if (!voice.looping) return true;
      voice.position = wrap(voice.position, frames);
    }
    const auto base = static_cast<std::size_t>(voice.position);
    const auto t = static_cast<float>(voice.position - static_cast<double>(base));
    // The last frame blends into the first when looping, else into itself.
    const std::size_t next = base + 1 < frames ? base + 1 : (voice.looping ? 0 : base);
    const float* a = &s[base * ch];
    const float* b = &s[next * ch];
    const float left = a[0] + (b[0] - a[0]) * t;
    const float right = ch >= 2 ? a[1] + (b[1] - a[1]) * t : left;
    if (out_channels == 1) {
      out[f] += 0.5F * gain * (left + right);
    } else {
      out[f * out_channels] += left * gain;
      out[f * out_channels + 1] += right * gain;
    }
    voice.position += step;
  }
  // Retires a voice that ended exactly with the buffer now rather than one buffer later.
  return !voice.looping && !(voice.position < static_cast<double>(frames));
}

void Mixer::render(OutputBuffer out, OutputFormat format, std::uint64_t playback_ns,
                   std::uint64_t callback_ns) {
  const std::size_t values = std::visit([](auto target) { return target.size(); }, out);
  const std::size_t frames = format.channels == 0 ? 0 : values / format.channels;
  reserve_scratch(values);  // grows only when a larger buffer is asked for
  const std::span<float> scratch(scratch_.data(), values);
  std::fill(scratch.begin(), scratch.end(), 0.0F);
  const std::uint64_t latency =
      playback_ns > callback_ns ? std::min(playback_ns - callback_ns, latency_cap_ns) : 0;

  {
    const std::lock_guard lock(mutex_);
    latency_ = latency;
    if (format.sample_rate != 0) {
      const Wide duration = static_cast<Wide>(frames) * ns_per_s / format.sample_rate;
      buffer_time_ = static_cast<std::uint64_t>(std::min<Wide>(duration, buffer_time_cap_ns));
    }
    if (frames >= 1 && !paused_ && format.sample_rate != 0) {
      const std::span<float> mixed = scratch.first(frames * format.channels);
      std::size_t keep = 0;
      for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (mix_voice(voices_[i], mixed, format, playback_ns)) {
          retired_.push_back(std::move(voices_[i]));  // freed by the player's thread
        } else {
          if (keep != i) voices_[keep] = std::move(voices_[i]);
          ++keep;
        }
      }
      voices_.erase(voices_.begin() + static_cast<std::ptrdiff_t>(keep), voices_.end());
    }
    if (!paused_ && !voices_.empty()) {
      idle_since_.reset();
    } else if (!idle_since_) {
      // Set once, at the first idle buffer, so it marks when idling began.
      idle_since_ = callback_ns;
    }
  }
  // Needs no voices, so it runs after the lock is released.
  convert(scratch, out);
}

}  // namespace media
