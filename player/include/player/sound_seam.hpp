// Where the file loader meets the sound decoder. Until the media library's
// sound-file loader is wired in here, LoadSound requests resolve their file
// and then fail with `sound_decoder_missing`.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace player {

inline constexpr const char* sound_decoder_missing = "no sound decoder in this build";

template <class Sound>
std::expected<Sound, std::string> unwired_sound_decoder(const std::filesystem::path&) {
  return std::unexpected(sound_decoder_missing);
}

}  // namespace player
