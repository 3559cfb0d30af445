// Decoded sound: clip sound tracks (AAC from the demuxer) and sound files
// (MP3, M4A, WAV), both decoded completely ahead of playback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/error.hpp"
#include "media/mp4.hpp"

namespace media {

// Interleaved f32 samples in -1 to 1, shared read-only by reference count:
// handing a sound to the mixer never copies samples.
struct SoundBuffer {
  std::shared_ptr<const std::vector<float>> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  std::span<const float> data() const {
    return samples ? std::span<const float>(*samples) : std::span<const float>();
  }
  std::size_t frames() const { return channels == 0 ? 0 : data().size() / channels; }
};

// Decodes a demuxed AAC track of `file` and trims it to the track's edit list.
std::expected<SoundBuffer, MediaError> decode_clip_sound(std::span<const std::uint8_t> file,
                                                         const Mp4Track& track,
                                                         std::uint32_t movie_timescale);

// The probe hint for a local file name: the text after the last '.', unless
// the name is "..", the dot is the name's first character, or the text is
// not valid UTF-8. `file_name` is the last path component.
std::optional<std::string> extension_hint(std::string_view file_name);

// Decodes one sound file already in memory, as the file loader does: MP4/M4A
// when the bytes say so, else the library's probe with the name's hint.
std::expected<SoundBuffer, MediaError> decode_sound_file(std::span<const std::uint8_t> bytes,
                                                         std::string_view file_name);

// Reads the local file (failure: Io, with the system's text) and decodes it
// with decode_sound_file.
std::expected<SoundBuffer, MediaError> load_sound_file(const std::filesystem::path& path);

}  // namespace media
