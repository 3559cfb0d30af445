// The default audio output device, fed by a Mixer from the output library's
// own thread (WASAPI shared mode on Windows).
//
// The output outlives its devices: a watcher thread notices a stream that
// stopped calling back or reported an error (a device unplugged, the
// default changed under it) and opens the current default device again;
// while there is none, it renders the mixer into silence at the real pace,
// so sounds keep their schedule and positions, and it tries to open the
// device again every retry interval. The mixer and the clock stay the same
// object throughout, and the clock never touches the device, so the picture
// never waits for a dead one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "media/mixer.hpp"

namespace media {

struct AudioOutputOptions {
  // How often an output that could not be opened is tried again.
  std::chrono::milliseconds retry_interval{30'000};
  // A stream that has not called back for this long is taken as dead.
  std::chrono::milliseconds stall_limit{1'000};
};

class AudioOutput {
 public:
  struct Instants {
    std::uint64_t playback_ns = 0;  // when the latest buffer is heard
    std::uint64_t callback_ns = 0;  // the audio clock at that callback
  };
  struct Status {
    bool device = false;         // a device stream is open now
    std::uint64_t opened = 0;    // device streams opened so far
    std::uint64_t attempts = 0;  // attempts to open one, successful or not
    OutputFormat format;         // the latest device's (the silent pace's when none)
  };

  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  // Stops the watcher and the stream; the mixer stays valid for whoever
  // else holds it.
  ~AudioOutput();

  const std::shared_ptr<Mixer>& mixer() const { return mixer_; }
  // The audio clock that add_sound and set_paused read: a monotonic clock
  // the callbacks' instants are translated into, the same for every stream.
  const StreamClock& clock() const { return clock_; }
  OutputFormat format() const { return status().format; }
  Status status() const;
  // Device buffers rendered so far (all streams), and the instants of the latest one.
  std::uint64_t callbacks() const;
  Instants last_instants() const;

  struct Shared;  // what the watcher, the callback and the queries share

 private:
  friend std::unique_ptr<AudioOutput> open_audio_output(AudioOutputOptions options);
  class Clock final : public StreamClock {
   public:
    std::uint64_t now_ns() const override;
  };

  explicit AudioOutput(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Mixer> mixer_;
  Clock clock_;
  std::thread watcher_;
};

// Opens the default output device at its default rate and channel count and
// starts rendering. Always gives an output: without a device it runs silent
// and keeps trying (the system runs without sound meanwhile).
std::unique_ptr<AudioOutput> open_audio_output(AudioOutputOptions options = {});

}  // namespace media
