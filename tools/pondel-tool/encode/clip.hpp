// Writing a clip: the stacked pictures through an AV1 encoder of Debian's
// FFmpeg, the sound through its AAC encoder, into an MP4 file the player
// reads (one AV1 track, optionally one AAC track that starts with the first
// picture).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "picture.hpp"
#include "sound.hpp"
#include "source.hpp"

namespace encode {

struct ClipSettings {
  std::uint32_t size = 0;  // even; the picture is size × 2·size
  TimeBase time_base;
  int quality = 0;      // 0 (smallest) to 100 (best)
  std::string encoder;  // "libaom-av1" or "libsvtav1"
  int speed = 0;        // the encoder's own speed preset
};

class ClipWriter {
 public:
  // Opens the encoders and the file at `path` (created or replaced).
  static std::expected<ClipWriter, std::string> open(const std::filesystem::path& path,
                                                     const ClipSettings& settings,
                                                     std::optional<Sound> sound);
  ClipWriter(ClipWriter&&) noexcept;
  ClipWriter& operator=(ClipWriter&&) noexcept;
  ~ClipWriter();

  // Pictures in order, each shown from pts for duration (time base units).
  std::expected<void, std::string> add(const StackedPlanes& picture, std::int64_t pts,
                                       std::int64_t duration);
  // Drains the video encoder, writes the sound up to the clip's end and
  // closes the file.
  std::expected<void, std::string> finish();

  struct State;

 private:
  explicit ClipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace encode
