// The default audio output device, fed by a Mixer from the output library's
// own thread (WASAPI shared mode on Windows).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/mixer.hpp"

namespace media {

class AudioOutput {
 public:
  struct Instants {
    std::uint64_t playback_ns = 0;  // when the latest buffer is heard
    std::uint64_t callback_ns = 0;  // the stream clock at that callback
  };

  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  // Stops the stream; the mixer stays valid for whoever else holds it.
  ~AudioOutput();

  const std::shared_ptr<Mixer>& mixer() const { return mixer_; }
  // The audio clock that add_sound and set_paused read.
  const StreamClock& clock() const { return clock_; }
  OutputFormat format() const { return format_; }
  // Buffers rendered so far, and the instants of the latest one.
  std::uint64_t callbacks() const;
  Instants last_instants() const;

  struct Stream;  // the library's stream and what its callback reads

 private:
  friend std::unique_ptr<AudioOutput> open_audio_output();
  class Clock final : public StreamClock {
   public:
    explicit Clock(const Stream* stream) : stream_(stream) {}
    std::uint64_t now_ns() const override;

   private:
    const Stream* stream_;
  };

  AudioOutput(std::unique_ptr<Stream> stream, std::shared_ptr<Mixer> mixer, OutputFormat format);

  std::unique_ptr<Stream> stream_;
  std::shared_ptr<Mixer> mixer_;
  OutputFormat format_;
  Clock clock_;
};

// Opens the default output device at its default rate and channel count and
// starts rendering. Nothing when there is no device or it cannot be opened:
// the system then runs without sound.
std::unique_ptr<AudioOutput> open_audio_output();

}  // namespace media
