// The timing rules of loading a clip, apart so they can be checked without
// decoding: when each frame is shown, how long the clip lasts, and how much
// of its sound comes before the first frame.
#pragma once

#include <cstdint>

#include "media/decode.hpp"
#include "media/mp4.hpp"

namespace media {

struct ClipTiming {
  FrameTimes frame_times_ms;
  std::uint64_t duration_ms = 0;
  double sound_skip_seconds = 0;  // sound to drop so it starts with the first frame
  // Silence to put in front of a sound that starts after the first frame
  // (at most the clip's length, and 30 s).
  double sound_lead_seconds = 0;
};
ClipTiming clip_timing(const Mp4Movie& movie, const Mp4Track& video, const Mp4Track* sound);

// Saturating conversion: negative and NaN give 0, too large the maximum.
std::uint64_t saturating_u64(double v);

}  // namespace media
