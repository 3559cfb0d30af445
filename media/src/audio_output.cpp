#include "media/audio_output.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <portaudio.h>

#include "platform/audio.hpp"
#include "platform/thread.hpp"

namespace media {
namespace {

using std::chrono::steady_clock;

std::uint64_t to_ns(double seconds) {
  if (!(seconds > 0.0)) return 0;
  const double ns = seconds * 1e9;
  return ns >= 1.8e19 ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(ns);
}

std::uint64_t steady_ns() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch())
          .count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Room for the largest buffer a host is likely to ask for, so that the
// callback does not allocate.
constexpr std::size_t reserved_frames = 16384;
constexpr double min_latency_s = 0.03;
// While no device plays, the mixer is rendered in buffers of this length.
constexpr auto silent_buffer = std::chrono::milliseconds(10);
// How often the watcher looks at a running stream.
constexpr auto watch_step = std::chrono::milliseconds(100);
// The pace of the silence before any device was ever opened.
constexpr OutputFormat silent_format{48000, 2};

// One open device stream. Its callback renders until the watcher retires it.
struct DeviceStream {
  PaStream* stream = nullptr;
  AudioOutput::Shared* shared = nullptr;
  OutputFormat format;
  bool retired = false;  // guarded by Shared::render_mutex

  static int callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                      void* user);
};

}  // namespace

struct AudioOutput::Shared {
  AudioOutputOptions options;
  std::shared_ptr<Mixer> mixer;

  // One renderer at a time: a stream's callback, or the watcher's silence.
  std::mutex render_mutex;
  std::vector<float> silence;  // the watcher's scratch (guarded by render_mutex)

  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> playback_ns{0};
  std::atomic<std::uint64_t> callback_ns{0};

  mutable std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  bool stopping = false;
  bool first_attempt_made = false;
  Status status{false, 0, 0, silent_format};

  // Watcher thread only.
  std::unique_ptr<DeviceStream> stream;
  std::uint64_t silent_rendered_ns = 0;  // 0 while a device plays

  void set_status(bool device, OutputFormat format, bool opened) {
    const std::lock_guard lock(mutex);
    status.device = device;
    status.format = format;
    if (opened) ++status.opened;
  }
  // Waits up to `d`; false when the output is being destroyed.
  bool wait(steady_clock::duration d) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, d, [this] { return stopping; });
  }

  bool open_device();
  void close_device();
  void render_silence();
  void watch();
};

int DeviceStream::callback(const void* /*input*/, void* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags /*flags*/,
                           void* user) {
  auto& self = *static_cast<DeviceStream*>(user);
  AudioOutput::Shared& shared = *self.shared;
  const std::span<float> out(static_cast<float*>(output), frames * self.format.channels);
  const std::lock_guard lock(shared.render_mutex);
  if (self.retired) {
    std::fill(out.begin(), out.end(), 0.0F);
    return paAbort;
  }
  // Instants in the output's own clock: now, and the device's delay (a
  // host that cannot tell when the buffer is heard reports 0).
  const std::uint64_t now = steady_ns();
  const double delay =
      time->outputBufferDacTime > 0.0 ? time->outputBufferDacTime - time->currentTime : 0.0;
  const std::uint64_t playback = now + to_ns(delay);
  shared.mixer->render(out, self.format, playback, now);
  shared.playback_ns.store(playback, std::memory_order_relaxed);
  shared.callback_ns.store(now, std::memory_order_relaxed);
  shared.callbacks.fetch_add(1, std::memory_order_release);
  return paContinue;
}

// Opens the current default device (the library is started afresh so that
// it sees the devices there are now). Watcher thread.
bool AudioOutput::Shared::open_device() {
  {
    const std::lock_guard lock(mutex);
    ++status.attempts;
  }
  if (Pa_Initialize() != paNoError) return false;
  const platform::AudioOutputPolicy policy = platform::audio_output_policy();
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  if (policy.prefer_wasapi) {
    // Shared mode is the library's default for WASAPI.
    if (const PaHostApiIndex wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI); wasapi >= 0) {
      if (const PaHostApiInfo* api = Pa_GetHostApiInfo(wasapi)) device = api->defaultOutputDevice;
    }
  }
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (info == nullptr || info->maxOutputChannels <= 0 || !(info->defaultSampleRate >= 1.0) ||
      info->defaultSampleRate > 1e6) {
    Pa_Terminate();
    return false;
  }
  const int channels =
      policy.at_most_stereo ? std::min(info->maxOutputChannels, 2) : info->maxOutputChannels;
  const OutputFormat format{static_cast<std::uint32_t>(std::lround(info->defaultSampleRate)),
                            static_cast<std::uint16_t>(channels)};

  auto next = std::make_unique<DeviceStream>();
  next->shared = this;
  next->format = format;
  {
    // No stream renders now; the mixer's scratch grows for this device.
    const std::lock_guard lock(render_mutex);
    mixer->reserve_scratch(reserved_frames * format.channels);
  }
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = channels;
  // The library converts to the device's own sample format.
  params.sampleFormat = paFloat32;
  // Some hosts' low latency (ALSA over a sound server) underruns at once;
  // a few tens of ms keep sounds whole and still start them promptly.
  params.suggestedLatency = std::max(info->defaultLowOutputLatency, min_latency_s);
  if (Pa_OpenStream(&next->stream, nullptr, &params, info->defaultSampleRate,
                    paFramesPerBufferUnspecified, paClipOff, &DeviceStream::callback,
                    next.get()) != paNoError) {
    Pa_Terminate();
    return false;
  }
  if (Pa_StartStream(next->stream) != paNoError) {
    Pa_CloseStream(next->stream);
    Pa_Terminate();
    return false;
  }
  stream = std::move(next);
  silent_rendered_ns = 0;
  set_status(true, format, true);
  return true;
}

void AudioOutput::Shared::close_device() {
  if (!stream) return;
  {
    // From here on the old stream's callback, should it run again, renders
    // nothing, and the watcher may render in its place.
    const std::lock_guard lock(render_mutex);
    stream->retired = true;
  }
  Pa_AbortStream(stream->stream);
  Pa_CloseStream(stream->stream);
  Pa_Terminate();
  const OutputFormat format = stream->format;
  stream.reset();
  set_status(false, format, false);
}

void AudioOutput::Shared::render_silence() {
  const OutputFormat format = [this] {
    const std::lock_guard lock(mutex);
    return status.format;
  }();
  // As many frames as the time since the last silent buffer holds (a late
  // wake-up included, at most 100 ms), so sounds keep the clock's pace.
  const std::uint64_t now = steady_ns();
  const std::uint64_t since = silent_rendered_ns == 0 ? 10'000'000 : now - silent_rendered_ns;
  const std::uint64_t ns = std::clamp<std::uint64_t>(since, 1'000'000, 100'000'000);
  silent_rendered_ns = now;
  const auto frames = static_cast<std::size_t>(ns * format.sample_rate / 1'000'000'000);
  const std::lock_guard lock(render_mutex);
  silence.resize(frames * format.channels);
  mixer->render(std::span<float>(silence), format, now, now);
}

void AudioOutput::Shared::watch() {
  platform::set_current_thread_name("pondel-audio");
  // Every call into the library is made on this thread (on Windows its COM
  // apartment is this thread's), the first attempt too.
  open_device();
  {
    const std::lock_guard lock(mutex);
    first_attempt_made = true;
  }
  wake.notify_all();
  auto next_attempt = steady_clock::now() + options.retry_interval;
  std::uint64_t seen = callbacks.load(std::memory_order_acquire);
  auto last_progress = steady_clock::now();
  auto last_look = last_progress;
  for (;;) {
    if (stream) {
      if (!wait(watch_step)) break;
      const std::uint64_t count = callbacks.load(std::memory_order_acquire);
      const auto now = steady_clock::now();
      // A watcher that woke far too late was not running either (the
      // machine slept): the stream gets its time to call back again.
      if (count != seen || now - last_look > 4 * watch_step) {
        seen = count;
        last_progress = now;
      }
      last_look = now;
      // A stream that ended on an error, or whose callbacks stopped while
      // its clock runs on (a device gone), is replaced by the default now.
      if (Pa_IsStreamActive(stream->stream) == 1 && now - last_progress < options.stall_limit)
        continue;
      close_device();
      if (!open_device()) next_attempt = steady_clock::now() + options.retry_interval;
      seen = callbacks.load(std::memory_order_acquire);
      last_progress = steady_clock::now();
      continue;
    }
    // No device: silence at the real pace, and now and then another try.
    const auto started = steady_clock::now();
    render_silence();
    if (started >= next_attempt) {
      if (open_device()) {
        seen = callbacks.load(std::memory_order_acquire);
        last_progress = steady_clock::now();
        continue;
      }
      next_attempt = steady_clock::now() + options.retry_interval;
    }
    if (!wait(silent_buffer - (steady_clock::now() - started))) break;
  }
  close_device();
}

std::uint64_t AudioOutput::Clock::now_ns() const {
  return steady_ns();
}

AudioOutput::AudioOutput(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), mixer_(shared_->mixer) {
  try {
    watcher_ = std::thread([s = shared_] { s->watch(); });
  } catch (const std::system_error&) {
    // Without its thread the output stays silent; the mixer still takes sounds.
    const std::lock_guard lock(shared_->mutex);
    shared_->first_attempt_made = true;
  }
}

AudioOutput::~AudioOutput() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

AudioOutput::Status AudioOutput::status() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

std::uint64_t AudioOutput::callbacks() const {
  return shared_->callbacks.load(std::memory_order_acquire);
}

AudioOutput::Instants AudioOutput::last_instants() const {
  return {shared_->playback_ns.load(std::memory_order_relaxed),
          shared_->callback_ns.load(std::memory_order_relaxed)};
}

std::unique_ptr<AudioOutput> open_audio_output(AudioOutputOptions options) {
  auto shared = std::make_shared<AudioOutput::Shared>();
  shared->options = options;
  shared->mixer = std::make_shared<Mixer>();
  auto output = std::unique_ptr<AudioOutput>(new AudioOutput(shared));
  // The first attempt is awaited, so that a device there now plays from the start.
  std::unique_lock lock(shared->mutex);
  shared->wake.wait(lock, [&] { return shared->first_attempt_made; });
  return output;
}

}  // namespace media
