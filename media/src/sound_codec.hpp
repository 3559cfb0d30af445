// Helpers shared by the clip-sound and sound-file decoders: libav handles,
// error mapping, and sample conversion to interleaved f32.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "media/error.hpp"
#include "media/sound.hpp"

namespace media::sound_codec {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Our own code for a sound past max_samples; map_error gives "limit reached".
inline constexpr int limit_code = FFERRTAG('P', 'L', 'I', 'M');

// Keeps the library's own log lines off standard error.
void quiet_library();

// The library's text for an error code.
std::string error_text(int code);

enum class ErrorClass : std::uint8_t { Io, Unsupported, Malformed, Seek, Limit, Reset };
ErrorClass classify(int code);

// Maps a library error to the media error kinds.
MediaError map_error(int code);

inline bool is_malformed(int code) {
  return code < 0 && classify(code) == ErrorClass::Malformed;
}

struct ResamplerFree {
  void operator()(SwrContext* r) const;
};

// A decoded sound grows here; every decoded frame is appended converted.
// The first frame sets the rate and channel count; a later frame in another
// (a stream joined from two) is resampled and remixed to them.
struct Accumulator {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool decoded_any = false;
  std::size_t limit = 0;            // most samples this sound may hold
  std::size_t expected_frames = 0;  // a hint for reserving, 0 when unknown

  // Append one decoded frame, or silence; 0, limit_code or the converter's error.
  int append(const AVFrame& frame);
  int append_silence(std::size_t frames);
  // Appends what the converter still holds; after the last frame.
  int finish();

 private:
  int convert_frame(const AVFrame& frame);
  int drain();
  int append_converted(std::size_t frames);

  // The converter and the input it was set up for.
  std::unique_ptr<SwrContext, ResamplerFree> resampler_;
  int from_rate_ = 0;
  int from_channels_ = 0;
  int from_format_ = -1;
  std::vector<float> converted_;
};

// Decoded sounds longer than this are refused: a few hundred bytes of a
// compressed stream can claim minutes of samples.
inline constexpr std::size_t max_samples = std::size_t{64} << 20;

// The cap for a sound decoded from `input_bytes`: generous for real streams
// (the lowest MP3 and AAC bit rates give under 100 samples a byte), and
// never more than max_samples.
inline std::size_t sample_limit(std::size_t input_bytes) {
  constexpr std::size_t per_byte = 1024;
  constexpr std::size_t floor = std::size_t{1} << 20;
  return input_bytes > max_samples / per_byte ? max_samples
                                              : std::max(floor, input_bytes * per_byte);
}

// Sends one packet (nullptr drains) and appends every frame it yields.
// Returns 0 or the library's error code (or limit_code).
int decode_packet(AVCodecContext& codec, const AVPacket* packet, AVFrame& frame, Accumulator& out);

SoundBuffer to_buffer(Accumulator&& acc);

}  // namespace media::sound_codec
