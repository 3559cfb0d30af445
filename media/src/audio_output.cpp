#include "media/audio_output.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <portaudio.h>

#include "platform/audio.hpp"

namespace media {
namespace {

std::uint64_t to_ns(double seconds) {
  if (!(seconds > 0.0)) return 0;
  const double ns = seconds * 1e9;
  return ns >= 1.8e19 ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(ns);
}

// Room for the largest buffer a host is likely to ask for, so that the
// callback does not allocate.
constexpr std::size_t reserved_frames = 16384;
constexpr double min_latency_s = 0.03;

}  // namespace

struct AudioOutput::Stream {
  PaStream* stream = nullptr;
  Mixer* mixer = nullptr;  // kept alive by AudioOutput::mixer_
  OutputFormat format;
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> playback_ns{0};
  std::atomic<std::uint64_t> callback_ns{0};

  static int callback(const void* /*input*/, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags /*flags*/,
                      void* user) {
    auto& self = *static_cast<Stream*>(user);
    const std::uint64_t now = to_ns(time->currentTime);
    // A host that cannot tell when the buffer is heard reports 0.
    const std::uint64_t playback =
        time->outputBufferDacTime > 0.0 ? to_ns(time->outputBufferDacTime) : now;
    self.mixer->render(std::span<float>(static_cast<float*>(output), frames * self.format.channels),
                       self.format, playback, now);
    self.playback_ns.store(playback, std::memory_order_relaxed);
    self.callback_ns.store(now, std::memory_order_relaxed);
    self.callbacks.fetch_add(1, std::memory_order_release);
    return paContinue;
  }
};

std::uint64_t AudioOutput::Clock::now_ns() const {
  return to_ns(Pa_GetStreamTime(stream_->stream));
}

AudioOutput::AudioOutput(std::unique_ptr<Stream> stream, std::shared_ptr<Mixer> mixer,
                         OutputFormat format)
    : stream_(std::move(stream)),
      mixer_(std::move(mixer)),
      format_(format),
      clock_(stream_.get()) {}

AudioOutput::~AudioOutput() {
  Pa_StopStream(stream_->stream);
  Pa_CloseStream(stream_->stream);
  Pa_Terminate();
}

std::uint64_t AudioOutput::callbacks() const {
  return stream_->callbacks.load(std::memory_order_acquire);
}

AudioOutput::Instants AudioOutput::last_instants() const {
  return {stream_->playback_ns.load(std::memory_order_relaxed),
          stream_->callback_ns.load(std::memory_order_relaxed)};
}

std::unique_ptr<AudioOutput> open_audio_output() {
  if (Pa_Initialize() != paNoError) return nullptr;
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
    return nullptr;
  }
  const int channels =
      policy.at_most_stereo ? std::min(info->maxOutputChannels, 2) : info->maxOutputChannels;
  const OutputFormat format{static_cast<std::uint32_t>(std::lround(info->defaultSampleRate)),
                            static_cast<std::uint16_t>(channels)};

  auto mixer = std::make_shared<Mixer>();
  mixer->reserve_scratch(reserved_frames * format.channels);
  auto stream = std::make_unique<AudioOutput::Stream>();
  stream->mixer = mixer.get();
  stream->format = format;

  PaStreamParameters params{};
  params.device = device;
  params.channelCount = channels;
  // The library converts to the device's own sample format.
  params.sampleFormat = paFloat32;
  // Some hosts' low latency (ALSA over a sound server) underruns at once;
  // a few tens of ms keep sounds whole and still start them promptly.
  params.suggestedLatency = std::max(info->defaultLowOutputLatency, min_latency_s);
  if (Pa_OpenStream(&stream->stream, nullptr, &params, info->defaultSampleRate,
                    paFramesPerBufferUnspecified, paClipOff, &AudioOutput::Stream::callback,
                    stream.get()) != paNoError) {
    Pa_Terminate();
    return nullptr;
  }
  if (Pa_StartStream(stream->stream) != paNoError) {
    Pa_CloseStream(stream->stream);
    Pa_Terminate();
    return nullptr;
  }
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(stream), std::move(mixer), format));
}

}  // namespace media
