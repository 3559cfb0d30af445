/*
 * Decodes one audio stream of a file into float samples, one vector per channel, with the whole
 * result held in memory. Packets go from the demuxer to the decoder, decoded frames go to a
 * resampler, and its output is appended to the growing channels. The resampler is set up from the
 * first decoded frame, which also settles the output rate and channel count. Once the decoder has
 * run dry, the resampler is drained as well, so that the tail it holds back is not lost.
 */
#include "sound.hpp"

#include <algorithm>
#include <array>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "av.hpp"
#include "base/utf8_path.hpp"

namespace encode {
namespace {

// The rates an AAC stream carries (its sampling frequency table).
constexpr std::array aac_rates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

std::expected<Sound, std::string> read_sound(const std::filesystem::path& path) {
  av::quiet();
  const std::string name = base::utf8_from_path(path);
  const auto fail = [&](const std::string& why) {
    return std::unexpected("cannot read the sound " + name + ": " + why);
  };
  auto input = av::open_input(path.c_str());
  if (!input) return fail(input.error());
  // Picks a single stream; a file with several tracks gives only this one, since the loop drops
  // packets of other streams.
  const int stream = av_find_best_stream(input->get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return fail("it holds no sound");
  const AVCodecParameters* par = (*input)->streams[stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr)
    return fail(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
  av::Codec codec(avcodec_alloc_context3(decoder));
  if (!codec) return fail("out of memory");
  if (const int err = avcodec_parameters_to_context(codec.get(), par); err < 0)
    return fail(av::text(err));
  if (const int err = avcodec_open2(codec.get(), decoder, nullptr); err < 0)
    return fail(av::text(err));

  av::Frame frame(av_frame_alloc());
  av::Packet packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory");
  Sound sound;
  av::Resample resample;
  AVChannelLayout out_layout{};
  bool flushed = false;
  // The decoder is asked for a frame first and is fed a packet only when it answers EAGAIN,
  // because one packet may yield several frames or none.
  for (;;) {
    const int got = avcodec_receive_frame(codec.get(), frame.get());
    if (got == AVERROR_EOF) break;
    if (got == AVERROR(EAGAIN)) {
      if (flushed) break;
      const int read = av_read_frame(input->get(), packet.get());
      if (read == AVERROR_EOF) {
        // The null packet switches the decoder to draining, which releases the frames it still
        // delays.
        flushed = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      if (read < 0) return fail(av::text(read));
      if (packet->stream_index == stream) {
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        // A broken packet is skipped, as players do.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
          return fail(av::text(sent));
      }
      // Packets of other streams pass here too; each must be released before the packet is filled
      // again.
      av_packet_unref(packet.get());
      continue;
    }
    if (got == AVERROR_INVALIDDATA) continue;
    if (got < 0) return fail(av::text(got));

    // Waits for a real frame because its format, rate and layout are what the converter needs, and
    // the container's header may not give them exactly.
    if (!resample) {
      const int channels = frame->ch_layout.nb_channels;
      if (channels < 1) return fail("its sound has no channels");
      // With six channels the resampler mixes down to two, so the two-entry pointer arrays below
      // are large enough.
      av_channel_layout_default(&out_layout, channels == 1 ? 1 : 2);
      // 44100 is in the table and stays; 192000 is not and becomes 48000.
      sound.sample_rate =
          std::find(aac_rates.begin(), aac_rates.end(), frame->sample_rate) != aac_rates.end()
              ? frame->sample_rate
              : 48000;
      sound.channels.resize(static_cast<std::size_t>(out_layout.nb_channels));
      SwrContext* raw = nullptr;
      if (swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLTP, sound.sample_rate,
                              &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                              frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(raw) < 0) {
        swr_free(&raw);
        return fail("cannot convert its sound");
      }
      resample.reset(raw);
    }
    // An upper bound that counts samples still buffered from earlier frames. The channels grow by
    // this much and are then cut to what was made: 1000 samples with room for 1100 and 1024 made
    // end at 2024.
    const int room = swr_get_out_samples(resample.get(), frame->nb_samples);
    if (room < 0) return fail("cannot convert its sound");
    std::array<std::uint8_t*, 2> out{};
    const std::size_t at = sound.channels[0].size();
    for (std::size_t c = 0; c < sound.channels.size(); ++c) {
      sound.channels[c].resize(at + static_cast<std::size_t>(room));
      // The pointer is taken after the resize, which may move the vector's storage.
      out[c] = reinterpret_cast<std::uint8_t*>(sound.channels[c].data() + at);
    }
    const int made =
        swr_convert(resample.get(), out.data(), room,
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame.get());
    if (made < 0) return fail("cannot convert its sound");
    for (auto& c : sound.channels)
      c.resize(at + static_cast<std::size_t>(made));
  }
  // What the resampler still holds.
  if (resample) {
    // Null input asks for the samples held back by rate conversion, a chunk at a time, until none
    // come.
    for (;;) {
      std::array<std::uint8_t*, 2> out{};
      const std::size_t at = sound.channels[0].size();
      constexpr int chunk = 4096;
      for (std::size_t c = 0; c < sound.channels.size(); ++c) {
        sound.channels[c].resize(at + chunk);
        out[c] = reinterpret_cast<std::uint8_t*>(sound.channels[c].data() + at);
      }
      const int made = swr_convert(resample.get(), out.data(), chunk, nullptr, 0);
      for (auto& c : sound.channels)
        c.resize(at + static_cast<std::size_t>(std::max(made, 0)));
      if (made <= 0) break;
    }
  }
  // The channels are empty when no frame was decoded, as they are sized only together with the
  // resampler.
  if (sound.channels.empty() || sound.channels[0].empty()) return fail("it holds no sound");
  return sound;
}

}  // namespace encode
