// Where a clip's frames come from: a folder of numbered RGBA PNGs (straight
// alpha, at a rate given), or a video with alpha that FFmpeg reads (WebM
// with VP9 alpha, MOV with ProRes 4444 or QuickTime Animation).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "picture.hpp"

namespace encode {

// Seconds per unit of a frame's time: num / den.
struct TimeBase {
  int num = 1;
  int den = 24;
};

struct SourceFrame {
  RgbaImage image;
  std::int64_t pts = 0;       // from the first frame, in the source's time base
  std::int64_t duration = 0;  // until the next frame (the last: as the source says)
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual TimeBase time_base() const = 0;
  // The next frame, nothing after the last, or why it cannot be read (a
  // frame of another size, a frame without alpha, a broken file).
  virtual std::expected<std::optional<SourceFrame>, std::string> next() = 0;
};

// A folder is read as frames at `fps` (checked up front: numbering, sizes,
// alpha); anything else is opened as a video, for which `fps` must be
// absent. The error is one line for the maker.
std::expected<std::unique_ptr<FrameSource>, std::string> open_source(
    const std::filesystem::path& path, std::optional<double> fps);

}  // namespace encode
