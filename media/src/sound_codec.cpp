/*
 * Turns decoded libav frames into one growing run of interleaved floats and sorts the library's
 * error codes into the player's own errors. decode_packet feeds a packet to the codec and hands
 * each frame it yields to Accumulator::append. The first accepted frame fixes the rate and channel
 * count; a frame that matches them is scaled straight into samples, while one that differs goes
 * through a resampler, which is drained before matching frames follow. A final decode_packet with
 * a null packet flushes the codec and then the resampler, and only then should to_buffer take the
 * samples.
 */
#include "sound_codec.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <array>
#include <cmath>
#include <mutex>

namespace media::sound_codec {

// Both settings belong to the whole process, so they are made once, however many threads start
// decoding. Call this before the allocations the cap is meant to cover.
void quiet_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    // A few bytes of a hostile file can make a demuxer ask for tens of
    // megabytes at once; no sound the player reads needs a block that big.
    av_max_alloc(std::size_t{16} << 20);
  });
}

std::string error_text(int code) {
  if (code == limit_code) return "the decoded sound is too long";
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
  if (av_strerror(code, buffer.data(), buffer.size()) < 0) return "error " + std::to_string(code);
  return buffer.data();
}

// Codes not listed count as Malformed, 0 and positive ones included, which is why is_malformed
// tests the sign first. Listing a code here also stops the decode loops from passing over it.
ErrorClass classify(int code) {
  switch (code) {
    case AVERROR(EIO):
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR_EOF:
      return ErrorClass::Io;
    case AVERROR_PATCHWELCOME:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR(ENOSYS):
      return ErrorClass::Unsupported;
    case AVERROR(ENOMEM):
    case limit_code:
      return ErrorClass::Limit;
    case AVERROR(ESPIPE):
      return ErrorClass::Seek;
    case AVERROR_INPUT_CHANGED:
    case AVERROR_OUTPUT_CHANGED:
      return ErrorClass::Reset;
    default:
      // Invalid data, and the odd codes a decoder returns for a bad bit
      // stream without naming them.
      return ErrorClass::Malformed;
  }
}

MediaError map_error(int code) {
  const std::string text = error_text(code);
  switch (classify(code)) {
    case ErrorClass::Io:
      return {MediaError::Kind::Io, text};
    case ErrorClass::Unsupported:
      return {MediaError::Kind::Unsupported, text};
    case ErrorClass::Limit:
      return {MediaError::Kind::Decode, "limit reached: " + text};
    case ErrorClass::Seek:
      return {MediaError::Kind::Decode, "seek error: " + text};
    case ErrorClass::Reset:
      return {MediaError::Kind::Decode, "decoder needs to be reset"};
    case ErrorClass::Malformed:
      break;
  }
  return {MediaError::Kind::Decode, "malformed stream: " + text};
}

namespace {

// A float sample as the mixer may take it: NaN becomes 0, everything beyond
// -1..1 (infinities too) is clamped. One such value would otherwise silence
// or saturate every sound mixed with it.
template <typename F>
float unit_sample(F v) {
  // NaN is replaced before the clamp, since it compares false with both bounds and would pass
  // through. The clamp runs in F, so a double such as 1e300 is already 1.0 when it is narrowed to
  // float.
  return static_cast<float>(std::clamp(std::isnan(v) ? F{0} : v, F{-1}, F{1}));
}

// Interleaves one frame's samples of type T into `out`, scaled by `scale`
// (the standard scaling for T). One loop per layout, so that the inner
// loops carry no per-sample dispatch.
template <typename T, typename Scale>
void interleave(const AVFrame& frame, bool planar, std::size_t ch, std::size_t n, float* out,
                Scale scale) {
  // Planar frames keep one pointer per channel in extended_data, packed frames a single one at
  // index 0.
  const auto plane = [&frame](std::size_t c) {
    return reinterpret_cast<const T*>(frame.extended_data[c]);
  };
  if (!planar) {
    const T* in = plane(0);
    for (std::size_t i = 0; i < n * ch; ++i)
      out[i] = scale(in[i]);
  } else if (ch == 2) {
    const T* left = plane(0);
    const T* right = plane(1);
    for (std::size_t i = 0; i < n; ++i) {
      out[2 * i] = scale(left[i]);
      out[2 * i + 1] = scale(right[i]);
    }
  } else {
    for (std::size_t c = 0; c < ch; ++c) {
      const T* in = plane(c);
      for (std::size_t i = 0; i < n; ++i)
        out[i * ch + c] = scale(in[i]);
    }
  }
}

// The cases must match the formats append lets through: one accepted there but absent here would
// leave the zeros that resize wrote. The integer scales need no clamp, as their results already
// lie in -1..1: U8 maps 0 to -1, 128 to 0 and 255 to 0.9921875.
void convert(const AVFrame& frame, AVSampleFormat packed, bool planar, std::size_t ch,
             std::size_t n, float* out) {
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
      return interleave<std::uint8_t>(frame, planar, ch, n, out, [](std::uint8_t v) {
        return (static_cast<float>(v) - 128.0F) / 128.0F;
      });
    case AV_SAMPLE_FMT_S16:
      return interleave<std::int16_t>(frame, planar, ch, n, out, [](std::int16_t v) {
        return static_cast<float>(v) / 32768.0F;
      });
    case AV_SAMPLE_FMT_S32:
      return interleave<std::int32_t>(frame, planar, ch, n, out, [](std::int32_t v) {
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
      });
    case AV_SAMPLE_FMT_S64:
      return interleave<std::int64_t>(frame, planar, ch, n, out, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
      });
    case AV_SAMPLE_FMT_FLT:
      return interleave<float>(frame, planar, ch, n, out, unit_sample<float>);
    case AV_SAMPLE_FMT_DBL:
      return interleave<double>(frame, planar, ch, n, out, unit_sample<double>);
    default:
      return;
  }
}

}  // namespace

void ResamplerFree::operator()(SwrContext* r) const {
  swr_free(&r);
}

// Frames with the rate and channel count of the first one are scaled directly, others go to
// convert_frame. A change of sample format alone stays on the direct path, because the format is
// read afresh from each frame.
int Accumulator::append(const AVFrame& frame) {
  const int channel_count = frame.ch_layout.nb_channels;
  if (decoded_any && channel_count > 0 &&
      (channel_count != channels || frame.sample_rate != static_cast<int>(sample_rate)))
    return convert_frame(frame);
  // Back to the first format: what the converter holds comes first.
  if (resampler_) {
    if (const int code = drain(); code != 0) return code;
  }
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  if (channel_count <= 0 || channel_count > 0xffff || frame.nb_samples < 0)
    return AVERROR_INVALIDDATA;
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
      break;
    default:
      return AVERROR_PATCHWELCOME;
  }
  const auto ch = static_cast<std::size_t>(channel_count);
  const auto n = static_cast<std::size_t>(frame.nb_samples);
  // Dividing first keeps n * ch from overflowing. With a limit of 1048576 and two channels, up to
  // 524288 frames pass the first test; the second then compares them with the room left.
  if (n > limit / ch || samples.size() > limit - n * ch) return limit_code;

  // The first frame tells the channel count: room for the whole sound at
  // once instead of growing (and copying) it frame by frame.
  if (samples.empty() && expected_frames != 0)
    samples.reserve(std::min(limit, expected_frames > limit / ch ? limit : expected_frames * ch));
  const std::size_t base = samples.size();
  samples.resize(base + n * ch);
  convert(frame, packed, av_sample_fmt_is_planar(format) != 0, ch, n, samples.data() + base);
  if (!decoded_any) {
    sample_rate = frame.sample_rate > 0 ? static_cast<std::uint32_t>(frame.sample_rate) : 0;
    channels = static_cast<std::uint16_t>(ch);
    decoded_any = true;
  }
  return 0;
}

// Keeps one converter alive across frames of the same input format, so that samples its filter
// holds back run on into the next frame. When the input changes, the old converter is drained
// before a new one is built, which keeps the sound in order.
int Accumulator::convert_frame(const AVFrame& frame) {
  if (frame.sample_rate <= 0 || sample_rate == 0 || frame.nb_samples < 0)
    return AVERROR_INVALIDDATA;
  const int in_channels = frame.ch_layout.nb_channels;
  if (!resampler_ || from_rate_ != frame.sample_rate || from_channels_ != in_channels ||
      from_format_ != frame.format) {
    if (resampler_) {
      if (const int code = drain(); code != 0) return code;
    }
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, in_channels);
    av_channel_layout_default(&out, channels);
    SwrContext* raw = nullptr;
    int code = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, static_cast<int>(sample_rate),
                                   &in, static_cast<AVSampleFormat>(frame.format),
                                   frame.sample_rate, 0, nullptr);
    // Ownership passes before the code is checked, so an early return still frees the context; raw
    // stays usable as a plain pointer.
    resampler_.reset(raw);
    if (code < 0) return code;
    // Mono and stereo meet as the mixer plays them: mono at full level on
    // both sides, stereo as the average of its two.
    if (in_channels == 1 && channels == 2) {
      // The matrix has a row per output and a column per input channel, and the last argument is
      // the step between rows. It must be set before swr_init.
      const std::array<double, 2> both{1.0, 1.0};
      code = swr_set_matrix(raw, both.data(), 1);
    } else if (in_channels == 2 && channels == 1) {
      const std::array<double, 2> average{0.5, 0.5};
      code = swr_set_matrix(raw, average.data(), 2);
    }
    if (code >= 0) code = swr_init(raw);
    if (code < 0) {
      resampler_.reset();
      return code;
    }
    from_rate_ = frame.sample_rate;
    from_channels_ = in_channels;
    from_format_ = frame.format;
  }
  // An upper bound that counts samples already inside the converter. The true count n may be
  // smaller, and only that many frames are appended.
  const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
  if (room < 0) return room;
  converted_.resize(static_cast<std::size_t>(room) * channels);
  auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
  const int n =
      swr_convert(resampler_.get(), &out, room,
                  const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (n < 0) return n;
  return append_converted(static_cast<std::size_t>(n));
}

int Accumulator::drain() {
  const int room = swr_get_out_samples(resampler_.get(), 0);
  int n = 0;
  if (room > 0) {
    converted_.resize(static_cast<std::size_t>(room) * channels);
    auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
    n = swr_convert(resampler_.get(), &out, room, nullptr, 0);
  }
  // The converter goes before n is checked, so it is gone after a failure too and a second finish
  // does nothing. converted_ outlives it, so the tail can still be appended.
  resampler_.reset();
  from_rate_ = from_channels_ = 0;
  from_format_ = -1;
  if (n < 0) return n;
  return append_converted(static_cast<std::size_t>(n));
}

int Accumulator::append_converted(std::size_t frames) {
  const std::size_t n = frames * channels;
  if (samples.size() > limit || n > limit - samples.size()) return limit_code;
  // Resampling can overshoot a full-scale input a little.
  for (std::size_t i = 0; i < n; ++i)
    samples.push_back(unit_sample(converted_[i]));
  return 0;
}

int Accumulator::finish() {
  return resampler_ ? drain() : 0;
}

// Counts frames, not floats: 1024 frames of stereo add 2048 zeros. Before the first frame channels
// is 0 and nothing is added.
int Accumulator::append_silence(std::size_t frames) {
  if (channels != 0 && frames > limit / channels) return limit_code;
  const std::size_t n = frames * channels;
  if (samples.size() > limit - n) return limit_code;
  samples.resize(samples.size() + n, 0.0F);
  return 0;
}

// Reads frames until the codec asks for more input, which leaves it ready to take the next packet.
int decode_packet(AVCodecContext& codec, const AVPacket* packet, AVFrame& frame, Accumulator& out) {
  int code = avcodec_send_packet(&codec, packet);
  if (code < 0 && code != AVERROR_EOF) return code;
  for (;;) {
    code = avcodec_receive_frame(&codec, &frame);
    if (code == AVERROR(EAGAIN)) return 0;
    // The resampler's tail is due only after the final null packet; until then more frames may
    // follow.
    if (code == AVERROR_EOF) return packet == nullptr ? out.finish() : 0;
    if (code < 0) return code;
    code = out.append(frame);
    av_frame_unref(&frame);
    if (code < 0) return code;
  }
}

// Moves the samples into shared read-only storage without copying them, so acc is spent
// afterwards.
SoundBuffer to_buffer(Accumulator&& acc) {
  return {std::make_shared<const std::vector<float>>(std::move(acc.samples)), acc.sample_rate,
          acc.channels};
}

}  // namespace media::sound_codec
