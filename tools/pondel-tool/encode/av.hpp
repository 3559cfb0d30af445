// Owners of FFmpeg's objects and its error texts, for the encode command.
#pragma once

#include <expected>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace encode::av {

struct InputFree {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResampleFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using Input = std::unique_ptr<AVFormatContext, InputFree>;
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scale = std::unique_ptr<SwsContext, ScaleFree>;
using Resample = std::unique_ptr<SwrContext, ResampleFree>;

// FFmpeg's own log stays quiet: the command says what went wrong in one line.
inline void quiet() {
  av_log_set_level(AV_LOG_FATAL);
}

inline std::string text(int err) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buffer, sizeof buffer);
  return buffer;
}

// A file opened for reading with its stream information found.
inline std::expected<Input, std::string> open_input(const char* path) {
  AVFormatContext* raw = nullptr;
  if (const int err = avformat_open_input(&raw, path, nullptr, nullptr); err < 0)
    return std::unexpected(text(err));
  Input input(raw);
  if (const int err = avformat_find_stream_info(input.get(), nullptr); err < 0)
    return std::unexpected(text(err));
  return input;
}

}  // namespace encode::av
