/*
 * Encodes pictures and an optional sound into an MP4 file through FFmpeg. Opening sets up the
 * encoders and streams and writes the header; each added picture then goes through the video
 * encoder to the file, and finishing drains that encoder, encodes the sound and writes the
 * trailer. One frame and one packet are reused throughout by both encoders. The sound waits until
 * the end because it is cut to the clip's length, known only after the last picture, so no picture
 * may be added after finish.
 */
#include "clip.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "av.hpp"

namespace encode {

namespace {

// AAC's bit rate for each channel: enough for a character's voice and effects.
constexpr std::int64_t aac_bits_per_channel = 40000;

// Freeing the context does not close its file, so that comes first. After a successful finish pb
// is already null and the close is skipped.
struct Output {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};

}  // namespace

struct ClipWriter::State {
  std::unique_ptr<AVFormatContext, Output> out;
  av::Codec video;
  // Both stream pointers belong to the format context and are freed with it.
  AVStream* video_stream = nullptr;
  av::Codec audio;
  AVStream* audio_stream = nullptr;
  std::optional<Sound> sound;
  av::Frame frame{av_frame_alloc()};
  av::Packet packet{av_packet_alloc()};
  // Keys and values are in the video encoder's time base. Packets can come out later than their
  // pictures went in, so the timestamp is what joins them again.
  std::map<std::int64_t, std::int64_t> durations;  // by pts, for the packets
  std::int64_t end = 0;                            // the clip's end, in the video time base
  bool header_written = false;

  std::expected<void, std::string> write_packets(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet.get());
      // Neither code is a failure: EAGAIN means the encoder wants more input, EOF that it has been
      // drained.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) return std::unexpected("the encoder failed: " + av::text(got));
      if (codec == video.get()) {
        // Must happen before the rescaling below, while the packet's timestamp is still in the
        // units of the map's keys.
        if (const auto d = durations.find(packet->pts); d != durations.end())
          packet->duration = d->second;
      }
      // Writing the header may change a stream's time base from the one asked for, so timestamps
      // are converted to whatever it now is.
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, ready for the next
      // round.
      if (const int err = av_interleaved_write_frame(out.get(), packet.get()); err < 0)
        return std::unexpected("cannot write the clip: " + av::text(err));
    }
  }

  std::expected<void, std::string> write_sound(const Sound& s) {
    // The sound ends with the clip: it starts again with the picture when the clip loops.
    const AVRational tb = video->time_base;
    // Turns the clip's end into a count of samples: 3000 in a time base of 1/1000 at 48000 Hz
    // gives 144000. A shorter sound is not padded. There must be at least one channel, and the
    // others must be no shorter than the first, whose length sets the total.
    const auto clip_samples =
        static_cast<std::size_t>(av_rescale_q(end, tb, AVRational{1, s.sample_rate}));
    const std::size_t total = std::min(s.channels[0].size(), clip_samples);
    const auto step = static_cast<std::size_t>(audio->frame_size);
    // The encoder takes blocks of frame_size samples, and only the last may be shorter: with 1024,
    // a total of 2500 goes in as 1024, 1024 and 452.
    for (std::size_t at = 0; at < total; at += step) {
      const std::size_t n = std::min(step, total - at);
      av_frame_unref(frame.get());
      frame->nb_samples = static_cast<int>(n);
      frame->format = audio->sample_fmt;
      if (av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout) < 0 ||
          av_frame_get_buffer(frame.get(), 0) < 0)
        return std::unexpected("out of memory");
      for (std::size_t c = 0; c < s.channels.size(); ++c)
        std::memcpy(frame->data[c], s.channels[c].data() + at, n * sizeof(float));
      // The audio time base is one sample, so the sample offset is the timestamp.
      frame->pts = static_cast<std::int64_t>(at);
      if (const int err = avcodec_send_frame(audio.get(), frame.get()); err < 0)
        return std::unexpected("the sound encoder failed: " + av::text(err));
      if (auto w = write_packets(audio.get(), audio_stream); !w) return w;
    }
    // A null frame tells the encoder that the input has ended, so it gives up the packets it still
    // holds.
    avcodec_send_frame(audio.get(), nullptr);
    return write_packets(audio.get(), audio_stream);
  }
};

ClipWriter::ClipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State is complete here, which unique_ptr needs to delete it. A moved-from
// writer has no state, and add and finish must not be called on it.
ClipWriter::ClipWriter(ClipWriter&&) noexcept = default;
ClipWriter& ClipWriter::operator=(ClipWriter&&) noexcept = default;
ClipWriter::~ClipWriter() = default;

// An early return frees whatever State holds so far. The output path is opened only after the
// encoders, so a missing encoder or bad setting leaves no file behind.
std::expected<ClipWriter, std::string> ClipWriter::open(const std::filesystem::path& path,
                                                        const ClipSettings& settings,
                                                        std::optional<Sound> sound) {
  av::quiet();
  auto state = std::make_unique<State>();
  if (!state->frame || !state->packet) return std::unexpected("out of memory");
  AVFormatContext* raw = nullptr;
  if (const int err = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr); err < 0)
    return std::unexpected("cannot make an MP4 file: " + av::text(err));
  state->out.reset(raw);
  // No tool names or times in the file: the same frames make the same clip.
  state->out->flags |= AVFMT_FLAG_BITEXACT;

  const AVCodec* av1 = avcodec_find_encoder_by_name(settings.encoder.c_str());
  if (av1 == nullptr) return std::unexpected("this FFmpeg has no " + settings.encoder + " encoder");
  state->video.reset(avcodec_alloc_context3(av1));
  AVCodecContext* v = state->video.get();
  if (v == nullptr) return std::unexpected("out of memory");
  v->width = static_cast<int>(settings.size);
  // The frame is twice as tall as wide. With 4:2:0 each chroma plane has half the width and
  // height: size 512 gives 512x1024 luma and 256x512 chroma, so the size must be even.
  v->height = static_cast<int>(settings.size * 2);
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->time_base = AVRational{settings.time_base.num, settings.time_base.den};
  // These four fields label the picture's colours and convert nothing; the planes given to add
  // must already be limited-range BT.709.
  v->color_range = AVCOL_RANGE_MPEG;
  v->colorspace = AVCOL_SPC_BT709;
  v->color_primaries = AVCOL_PRI_BT709;
  v->color_trc = AVCOL_TRC_IEC61966_2_1;
  // One key frame: a clip is played from its start, and loops to it.
  v->gop_size = 9999;
  v->thread_count = 0;
  // MP4 keeps the codec's configuration in the file header, not in the packets, hence the global
  // header flag.
  v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
  // Quality 0 to 100 maps to crf 63 to 0, where lower is better: 80 gives 63 - 50.4 = 12.6,
  // rounded to 13.
  const auto crf = std::to_string(std::lround(63.0 - settings.quality * 0.63));
  const auto speed = std::to_string(settings.speed);
  if (settings.encoder == "libaom-av1") {
    av_opt_set(v->priv_data, "crf", crf.c_str(), 0);
    av_opt_set(v->priv_data, "cpu-used", speed.c_str(), 0);
    av_opt_set(v->priv_data, "row-mt", "1", 0);
    av_opt_set(v->priv_data, "usage", "good", 0);
    // For libaom a bit rate beside crf would act as a cap; zero leaves crf alone in charge.
    v->bit_rate = 0;
  } else {
    // SVT-AV1 writes its banner to standard error itself unless told not
    // to; a setting already given wins.
    setenv("SVT_LOG", "1", 0);  // NOLINT(concurrency-mt-unsafe): before any encoder thread
    av_opt_set(v->priv_data, "crf", crf.c_str(), 0);
    av_opt_set(v->priv_data, "preset", speed.c_str(), 0);
  }
  if (const int err = avcodec_open2(v, av1, nullptr); err < 0)
    return std::unexpected("cannot open the " + settings.encoder + " encoder: " + av::text(err));
  state->video_stream = avformat_new_stream(state->out.get(), nullptr);
  if (state->video_stream == nullptr) return std::unexpected("out of memory");
  // Copied after the encoder is opened, since opening it fills in the configuration the header
  // needs.
  avcodec_parameters_from_context(state->video_stream->codecpar, v);
  state->video_stream->time_base = v->time_base;

  if (sound) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) return std::unexpected("this FFmpeg has no AAC encoder");
    state->audio.reset(avcodec_alloc_context3(aac));
    AVCodecContext* a = state->audio.get();
    if (a == nullptr) return std::unexpected("out of memory");
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = sound->sample_rate;
    av_channel_layout_default(&a->ch_layout, static_cast<int>(sound->channels.size()));
    a->bit_rate = aac_bits_per_channel * static_cast<std::int64_t>(sound->channels.size());
    a->time_base = AVRational{1, sound->sample_rate};
    a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
    if (const int err = avcodec_open2(a, aac, nullptr); err < 0)
      return std::unexpected("cannot open the AAC encoder: " + av::text(err));
    state->audio_stream = avformat_new_stream(state->out.get(), nullptr);
    if (state->audio_stream == nullptr) return std::unexpected("out of memory");
    avcodec_parameters_from_context(state->audio_stream->codecpar, a);
    state->audio_stream->time_base = a->time_base;
    // Moved last, since the lines above still read it. Its presence tells finish that there is an
    // audio stream to fill.
    state->sound = std::move(sound);
  }

  if (const int err = avio_open(&state->out->pb, path.c_str(), AVIO_FLAG_WRITE); err < 0)
    return std::unexpected("cannot write the clip: " + av::text(err));
  if (const int err = avformat_write_header(state->out.get(), nullptr); err < 0)
    return std::unexpected("cannot write the clip: " + av::text(err));
  state->header_written = true;
  return ClipWriter(std::move(state));
}

std::expected<void, std::string> ClipWriter::add(const StackedPlanes& picture, std::int64_t pts,
                                                 std::int64_t duration) {
  State& s = *state_;
  AVFrame* f = s.frame.get();
  // Lets go of the last picture's buffers, which the encoder may still be using, and resets the
  // fields, so format and size are set again before new buffers are asked for.
  av_frame_unref(f);
  f->format = AV_PIX_FMT_YUV420P;
  f->width = s.video->width;
  f->height = s.video->height;
  f->color_range = AVCOL_RANGE_MPEG;
  f->colorspace = AVCOL_SPC_BT709;
  if (av_frame_get_buffer(f, 0) < 0) return std::unexpected("out of memory");
  const std::size_t n = picture.size;
  // Copied row by row because FFmpeg may pad its rows, making linesize larger than the picture's
  // width.
  for (std::size_t y = 0; y < 2 * n; ++y)
    std::memcpy(f->data[0] + y * static_cast<std::size_t>(f->linesize[0]), &picture.y[y * n], n);
  for (std::size_t y = 0; y < n; ++y) {
    // Chroma rows are n / 2 bytes long and packed without padding in the source: for n = 512, row
    // 3 starts at byte 768.
    std::memcpy(f->data[1] + y * static_cast<std::size_t>(f->linesize[1]), &picture.u[y * n / 2],
                n / 2);
    std::memcpy(f->data[2] + y * static_cast<std::size_t>(f->linesize[2]), &picture.v[y * n / 2],
                n / 2);
  }
  f->pts = pts;
  // Each picture needs a pts of its own, as a repeated one would replace the earlier duration.
  s.durations[pts] = duration;
  s.end = std::max(s.end, pts + duration);
  if (const int err = avcodec_send_frame(s.video.get(), f); err < 0)
    return std::unexpected("the encoder failed: " + av::text(err));
  return s.write_packets(s.video.get(), s.video_stream);
}

std::expected<void, std::string> ClipWriter::finish() {
  State& s = *state_;
  avcodec_send_frame(s.video.get(), nullptr);
  if (auto w = s.write_packets(s.video.get(), s.video_stream); !w) return w;
  if (s.sound) {
    if (auto w = s.write_sound(*s.sound); !w) return w;
  }
  // The trailer completes the MP4's index, without which the clip cannot be played.
  if (const int err = av_write_trailer(s.out.get()); err < 0)
    return std::unexpected("cannot write the clip: " + av::text(err));
  // Closed here rather than left to the deleter, which would drop an error from the last buffered
  // write.
  if (const int err = avio_closep(&s.out->pb); err < 0)
    return std::unexpected("cannot write the clip: " + av::text(err));
  return {};
}

}  // namespace encode
