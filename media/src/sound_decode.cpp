// decode_clip_sound: the AAC track of a clip or an M4A file, decoded packet
// by packet and trimmed to the track's edit list.
#include <algorithm>
#include <cstring>
#include <limits>
#include <variant>

#include "media/sound.hpp"
#include "sound_codec.hpp"

namespace media {
namespace {

using sound_codec::Accumulator;

// A bad packet is replaced by this many silent frames, so that the sound after it keeps its time:
// about 23 ms at 44100 Hz.
constexpr std::size_t silence_frames = 1024;

__extension__ using Wide = unsigned __int128;

// round(a * b / c) for c > 0, saturated to u64.
std::uint64_t scaled_round(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // The 128-bit product of two 64-bit factors cannot overflow, nor can adding c / 2, which turns
  // the truncating division into rounding: 1000 * 44100 / 48000 is 918.75 and gives 919.
  const Wide product = static_cast<Wide>(a) * b;
  const Wide q = (product + c / 2) / c;
  return q > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(q);
}

// Frames start to end - 1 of the decoded sound, as the first non-empty edit says.
void trim_to_edits(Accumulator& acc, const Mp4Track& track, std::uint32_t movie_timescale) {
  // Divides by the channel count, so the caller has to rule out an empty decode first.
  const std::size_t ch = acc.channels;
  const std::uint64_t whole = acc.samples.size() / ch;
  // A negative media_time marks an empty edit with no media behind it. Edits after the one found
  // here are not looked at.
  const auto edit = std::find_if(track.edits.begin(), track.edits.end(),
                                 [](const EditEntry& e) { return e.media_time >= 0; });
  std::uint64_t start = 0;
  std::uint64_t end = whole;
  if (edit != track.edits.end()) {
    const std::uint64_t rate = acc.sample_rate;
    const std::uint64_t track_scale = std::max<std::uint32_t>(track.timescale, 1);
    // media_time counts in the track's timescale but segment_duration in the movie's. At 44100 Hz,
    // a media_time of 2112 at scale 44100 starts at frame 2112, and a duration of 10000 at scale
    // 1000 lasts 441000 frames.
    start = std::min(scaled_round(static_cast<std::uint64_t>(edit->media_time), rate, track_scale),
                     whole);
    const std::uint64_t length =
        scaled_round(edit->segment_duration, rate, movie_timescale == 0 ? 1 : movie_timescale);
    if (length != 0) end = std::min(whole, start > whole - length ? whole : start + length);
  }
  acc.samples.resize(end * ch);
  acc.samples.erase(acc.samples.begin(),
                    acc.samples.begin() + static_cast<std::ptrdiff_t>(start * ch));
}

}  // namespace

std::expected<SoundBuffer, MediaError> decode_clip_sound(std::span<const std::uint8_t> file,
                                                         const Mp4Track& track,
                                                         std::uint32_t movie_timescale) {
  const auto* aac = std::get_if<AacCodec>(&track.codec);
  if (aac == nullptr) return std::unexpected(unsupported("the sound track is not AAC"));
  sound_codec::quiet_library();

  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (decoder == nullptr) return std::unexpected(sound_codec::map_error(AVERROR_DECODER_NOT_FOUND));
  sound_codec::CodecContext codec(avcodec_alloc_context3(decoder));
  sound_codec::Packet packet(av_packet_alloc());
  sound_codec::Frame frame(av_frame_alloc());
  if (!codec || !packet || !frame) return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));

  const std::vector<std::uint8_t>& config = aac->decoder_config;
  if (config.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
    return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));
  if (!config.empty()) {
    // The codec context frees extradata with the library's own allocator, so it has to come from
    // there. The zeroed padding is for bit readers that read past the end.
    auto* extradata =
        static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));
    std::memcpy(extradata, config.data(), config.size());
    codec->extradata = extradata;
    codec->extradata_size = static_cast<int>(config.size());
  }
  if (aac->sample_rate != 0 && aac->sample_rate <= std::numeric_limits<int>::max())
    codec->sample_rate = static_cast<int>(aac->sample_rate);
  if (const int code = avcodec_open2(codec.get(), decoder, nullptr); code < 0)
    return std::unexpected(sound_codec::map_error(code));

  Accumulator acc;
  // Set before the first packet, as the default limit of 0 refuses any samples. A 10000-byte file
  // gets 10240000 samples, a 500-byte one the floor of 1048576.
  acc.limit = sound_codec::sample_limit(file.size());
  // AAC frames hold 1024 samples (960 in a rare variant).
  acc.expected_frames = track.samples.size() <= acc.limit / 1024 ? track.samples.size() * 1024 : 0;
  for (const Mp4Sample& sample : track.samples) {
    int code = 0;
    // The demuxer checks samples against the file, but the track may come
    // from elsewhere; an empty packet would read as the end of the stream.
    if (sample.offset > file.size() || sample.size > file.size() - sample.offset ||
        sample.size == 0 ||
        sample.size > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      // Treated like a packet the decoder rejects, so the code below can put silence in its place.
      code = AVERROR_INVALIDDATA;
    } else {
      code = av_new_packet(packet.get(), static_cast<int>(sample.size));
      if (code == 0) {
        std::memcpy(packet->data, file.data() + sample.offset, sample.size);
        code = sound_codec::decode_packet(*codec, packet.get(), *frame, acc);
        av_packet_unref(packet.get());
      }
    }
    if (code == 0) continue;
    // Silence needs the channel count, which the first decoded frame supplies; a bad packet before
    // that ends the decode. If the silence would pass the limit, limit_code replaces the old code
    // and is returned.
    if (sound_codec::is_malformed(code) && acc.decoded_any) {
      code = acc.append_silence(silence_frames);
      if (code == 0) continue;
    }
    return std::unexpected(sound_codec::map_error(code));
  }
  // The null packet brings out frames the decoder still holds. A malformed tail is not an error
  // here: what was decoded before it is kept.
  if (const int code = sound_codec::decode_packet(*codec, nullptr, *frame, acc);
      code != 0 && !sound_codec::is_malformed(code))
    return std::unexpected(sound_codec::map_error(code));

  if (!acc.decoded_any || acc.channels == 0 || acc.sample_rate == 0)
    return std::unexpected(MediaError{MediaError::Kind::Decode, "the sound track has no sound"});
  trim_to_edits(acc, track, movie_timescale);
  return sound_codec::to_buffer(std::move(acc));
}

}  // namespace media
