// A clip's sound, read from any audio file FFmpeg reads, as the AAC encoder
// takes it: mono stays mono, anything with more channels becomes stereo.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace encode {

struct Sound {
  int sample_rate = 0;
  std::vector<std::vector<float>> channels;  // one or two, the same length
};

// A rate AAC does not carry is resampled to 48 kHz. The error is one line:
// the file cannot be read, holds no sound, or its sound cannot be decoded.
std::expected<Sound, std::string> read_sound(const std::filesystem::path& path);

}  // namespace encode
