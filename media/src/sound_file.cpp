// Sound files as the file loader decodes them: MP4/M4A by their bytes,
// everything else through the library's probe over the bytes in memory.
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "base/utf8_path.hpp"
#include "media/sound.hpp"
#include "platform/files.hpp"
#include "sound_codec.hpp"

namespace media {
namespace {

using sound_codec::Accumulator;

constexpr int io_buffer_size = 64 * 1024;
// Containers read through the probe; MP4/M4A never reaches it.
constexpr std::array<std::string_view, 2> probed_formats{"mp3", "wav"};

// MP3, AAC and PCM, the same set on every platform; WAV files may name any
// codec, and decoders beyond these are not needed.
bool decodable(AVCodecID id) {
  // Relies on the order of the library's ids: the PCM ones run from the first audio id up to the
  // first ADPCM one.
  return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AAC ||
         (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT);
}

MediaError not_a_sound_file() {
  return unsupported("not a sound file the player decodes (MP3, M4A, WAV)");
}

// An MP4 file is a row of boxes, each with a 4-byte size and then a 4-byte type, so bytes 4 to 7
// name the first box. The size is not looked at.
bool looks_like_mp4(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 11) return false;
  const std::string_view type(reinterpret_cast<const char*>(bytes.data()) + 4, 4);
  return type == "ftyp" || type == "moov" || type == "mdat" || type == "free" || type == "wide";
}

// Decodes each sequence and checks the result. n is the number of bytes that must follow the lead
// byte: for C3 A9, n is 1, cp starts as 3 and becomes 3 << 6 | 0x29 = 0xE9. An empty string is
// valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1fU;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0fU;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07U;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so a text cut off in the middle is refused.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3fU);
    }
    // The smallest code point that needs n following bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong; the surrogate range is refused too.
    constexpr std::array<std::uint32_t, 4> least{0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// The bytes as a seekable source for the library.
struct MemorySource {
  std::span<const std::uint8_t> bytes;
  // Stays within 0 to bytes.size(): read advances by no more than what is left, and seek checks
  // its target. The subtraction in read depends on it.
  std::size_t position = 0;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto& self = *static_cast<MemorySource*>(opaque);
    const std::size_t left = self.bytes.size() - self.position;
    const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
    // The end has to be reported as a code, since the library does not take 0 to mean end of file.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, self.bytes.data() + self.position, n);
    self.position += n;
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<MemorySource*>(opaque);
    const auto size = static_cast<std::int64_t>(self.bytes.size());
    if ((whence & AVSEEK_SIZE) != 0) return size;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        base = static_cast<std::int64_t>(self.position);
        break;
      case SEEK_END:
        base = size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // For a positive offset the bound is tested by subtraction, so base + offset cannot overflow:
    // with size 100 and base 90, an offset of 20 fails as 90 > 80. The position may equal the
    // size; the next read then gives end of file.
    if ((offset > 0 && base > size - offset) || base + offset < 0) return AVERROR(EINVAL);
    const std::int64_t target = base + offset;
    if (target > size) return AVERROR(EINVAL);
    self.position = static_cast<std::size_t>(target);
    return target;
  }
};

struct IoFree {
  void operator()(AVIOContext* io) const {
    // avio_context_free leaves the buffer alone, and the library may have swapped the one it was
    // given, so the current one is freed through the context.
    if (io != nullptr) av_freep(static_cast<void*>(&io->buffer));
    avio_context_free(&io);
  }
};
struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// Demuxers never open other files or URLs named inside a sound file.
int refuse_nested_open(AVFormatContext* /*unused*/, AVIOContext** /*unused*/,
                       const char* /*unused*/, int /*unused*/, AVDictionary** /*unused*/) {
  return AVERROR(EPERM);
}

std::expected<SoundBuffer, MediaError> decode_mp4_file(std::span<const std::uint8_t> bytes) {
  auto movie = parse_mp4(bytes);
  if (!movie) return std::unexpected(movie.error());
  // Takes the first sound track; later ones are ignored.
  const auto sound = std::find_if(movie->tracks.begin(), movie->tracks.end(),
                                  [](const Mp4Track& t) { return t.kind == TrackKind::Sound; });
  if (sound == movie->tracks.end())
    return std::unexpected(unsupported("the file has no sound track"));
  return decode_clip_sound(bytes, *sound, movie->movie_timescale);
}

std::expected<SoundBuffer, MediaError> decode_probed_file(std::span<const std::uint8_t> bytes,
                                                          std::string_view file_name) {
  sound_codec::quiet_library();
  // Declared before io and input, as both reach back into it. Locals go in reverse order: input
  // closes first, then io is freed, then source.
  MemorySource source{bytes};
  auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
  if (buffer == nullptr) return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(
      buffer, io_buffer_size, 0, &source, &MemorySource::read, nullptr, &MemorySource::seek));
  if (!io) {
    av_free(buffer);
    return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));
  }
  io->seekable = AVIO_SEEKABLE_NORMAL;

  // The probe sees the name only for its extension.
  const std::optional<std::string> hint = extension_hint(file_name);
  const std::string url = hint ? "sound." + *hint : std::string();
  const AVInputFormat* format = nullptr;
  // Probing rewinds the stream, so the open below starts at the first byte again. The check of the
  // format's name keeps out other containers the library recognises.
  if (av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0) < 0 ||
      format == nullptr ||
      std::find(probed_formats.begin(), probed_formats.end(), std::string_view(format->name)) ==
          probed_formats.end())
    return std::unexpected(not_a_sound_file());

  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));
  raw->pb = io.get();
  // Marks pb as ours, so closing the input does not free it and IoFree stays its only owner.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = &refuse_nested_open;
  // avformat_open_input frees the context when it fails.
  const int opened = avformat_open_input(&raw, url.c_str(), format, nullptr);
  std::unique_ptr<AVFormatContext, FormatClose> input(opened < 0 ? nullptr : raw);
  if (opened < 0) {
    // A recognised file whose header holds no stream data (a WAV without its
    // data chunk) is a file without sound, not a foreign file.
    if (sound_codec::is_malformed(opened) || opened == AVERROR_EOF)
      return std::unexpected(MediaError{MediaError::Kind::Decode, "the sound file has no sound"});
    return std::unexpected(sound_codec::map_error(opened));
  }

  if (input->nb_streams == 0) return std::unexpected(unsupported("the file has no sound track"));
  const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // With no usable audio stream this falls back to stream 0, which exists after the check above;
  // the test of its codec type then refuses it unless it is audio.
  const AVStream* stream = input->streams[best >= 0 ? best : 0];
  const AVCodecParameters* params = stream->codecpar;
  if (params == nullptr || params->codec_type != AVMEDIA_TYPE_AUDIO ||
      params->codec_id == AV_CODEC_ID_NONE)
    return std::unexpected(unsupported("the sound track has no codec"));
  const AVCodec* decoder =
      decodable(params->codec_id) ? avcodec_find_decoder(params->codec_id) : nullptr;
  if (decoder == nullptr)
    return std::unexpected(unsupported("core (codec): unsupported audio codec"));

  sound_codec::CodecContext codec(avcodec_alloc_context3(decoder));
  sound_codec::Packet packet(av_packet_alloc());
  sound_codec::Frame frame(av_frame_alloc());
  if (!codec || !packet || !frame) return std::unexpected(sound_codec::map_error(AVERROR(ENOMEM)));
  if (int code = avcodec_parameters_to_context(codec.get(), params); code < 0)
    return std::unexpected(sound_codec::map_error(code));
  if (int code = avcodec_open2(codec.get(), decoder, nullptr); code < 0)
    return std::unexpected(sound_codec::map_error(code));

  Accumulator acc;
  acc.limit = sound_codec::sample_limit(bytes.size());
  for (;;) {
    int code = av_read_frame(input.get(), packet.get());
    // A read error at the end of the bytes counts as the end, so a cut-off file keeps what it gave
    // so far.
    if (code == AVERROR_EOF || (code < 0 && avio_feof(input->pb) != 0)) break;
    if (code < 0) return std::unexpected(sound_codec::map_error(code));
    if (packet->stream_index == stream->index)
      code = sound_codec::decode_packet(*codec, packet.get(), *frame, acc);
    av_packet_unref(packet.get());
    // Malformed packets are passed over with nothing put in their place, unlike in
    // decode_clip_sound.
    if (code != 0 && !sound_codec::is_malformed(code))
      return std::unexpected(sound_codec::map_error(code));
  }
  if (int code = sound_codec::decode_packet(*codec, nullptr, *frame, acc);
      code != 0 && !sound_codec::is_malformed(code))
    return std::unexpected(sound_codec::map_error(code));

  if (!acc.decoded_any || acc.channels == 0)
    return std::unexpected(MediaError{MediaError::Kind::Decode, "the sound file has no sound"});
  return sound_codec::to_buffer(std::move(acc));
}

}  // namespace

// Text after the last dot: "a.tar.gz" gives "gz", "song." an empty string, ".mp3" and "mp3"
// nothing. ".." is caught first, as its last dot is not at index 0.
std::optional<std::string> extension_hint(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view text = file_name.substr(dot + 1);
  if (!valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::expected<SoundBuffer, MediaError> decode_sound_file(std::span<const std::uint8_t> bytes,
                                                         std::string_view file_name) {
  // The content decides, not the name. A file that starts like MP4 but fails to parse is not tried
  // again through the probe.
  if (looks_like_mp4(bytes)) return decode_mp4_file(bytes);
  return decode_probed_file(bytes, file_name);
}

std::expected<SoundBuffer, MediaError> load_sound_file(const std::filesystem::path& path) {
  // bytes must live until decoding returns, as the span only points into it; the resulting buffer
  // holds samples of its own.
  const auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(MediaError{MediaError::Kind::Io, bytes.error()});
  return decode_sound_file(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
      base::utf8_from_path(path.filename()));
}

}  // namespace media
