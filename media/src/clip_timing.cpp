/*
 * Turns sample tables and edit lists into frame times in milliseconds, a clip length and the shift
 * between picture and sound. FrameTimes works out each time on demand, measured from the first
 * sample in decode order. clip_timing builds it first because the length may fall back on its last
 * entry, and the length in turn caps the silence put before the sound.
 */
#include "clip_timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace media {

std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;  // negative or NaN
  // The bound is 2^64; casting a double that large to 64 bits would be undefined behaviour.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

namespace {

constexpr double fallback_step = 1.0 / 24.0;
// Clips last seconds; a header claiming a sound starts hours in would
// otherwise cost that much silence.
constexpr double max_sound_lead_seconds = 30.0;

std::int64_t presentation(const Mp4Sample& s) {
  // Signed, since a negative composition offset can put a sample before time zero.
  return static_cast<std::int64_t>(s.decode_time) + s.composition_offset;
}

double scale_of(std::uint32_t timescale) {
  // A zero timescale counts as one unit per second, so callers can divide by the result.
  return timescale == 0 ? 1.0 : timescale;
}

// Sum of the leading empty edits, and the media time of the first real one.
struct LeadIn {
  double empty_seconds = 0;  // movie timescale
  std::int64_t first_media_time = 0;
};
LeadIn lead_in(const Mp4Track& t, std::uint32_t movie_timescale) {
  LeadIn out;
  std::uint64_t empty = 0;
  for (const EditEntry& e : t.edits) {
    if (e.media_time >= 0) {
      out.first_media_time = e.media_time;
      break;
    }
    empty += e.segment_duration;
  }
  out.empty_seconds = static_cast<double>(empty) / scale_of(movie_timescale);
  return out;
}

}  // namespace

FrameTimes::FrameTimes(Mp4Samples samples, std::uint32_t timescale)
    : samples_(std::move(samples)), timescale_(scale_of(timescale)) {
  if (!samples_.empty()) first_ = static_cast<double>(presentation(samples_[0]));
}

std::uint64_t FrameTimes::ms_at(std::int64_t presentation) const {
  // Samples presented before the first one show with it.
  const double from_first = std::max(static_cast<double>(presentation) - first_, 0.0);
  // With timescale 24000 and first_ 1001, a presentation of 4004 gives 125.125, so 125 ms.
  return saturating_u64(std::round(from_first * 1000.0 / timescale_));
}

std::uint64_t FrameTimes::operator[](std::size_t i) const {
  return ms_at(presentation(samples_[i]));
}

FrameTimes::Iterator FrameTimes::begin() const {
  // The iterator computes times through this object, which must therefore outlive it.
  return {this, samples_.begin()};
}

FrameTimes::Iterator FrameTimes::end() const {
  return {this, samples_.end()};
}

std::uint64_t FrameTimes::Iterator::operator*() const {
  return times_->ms_at(presentation(*at_));
}

ClipTiming clip_timing(const Mp4Movie& movie, const Mp4Track& video, const Mp4Track* sound) {
  ClipTiming t;
  t.frame_times_ms = FrameTimes(video.samples, video.timescale);
  const double ts = scale_of(video.timescale);

  std::uint64_t edited = 0;
  for (const EditEntry& e : video.edits) {
    if (e.media_time >= 0) edited += e.segment_duration;
  }
  // Without real edits the sum is 0 and the track's own duration counts, in its own timescale.
  double seconds = edited != 0 ? static_cast<double>(edited) / scale_of(movie.movie_timescale)
                               : static_cast<double>(video.duration) / ts;
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    const double last =
        t.frame_times_ms.empty() ? 0.0 : static_cast<double>(t.frame_times_ms.back());
    // A last frame at 958 ms gives 0.958 + 0.0417 s, so 1000 ms.
    seconds = last / 1000.0 + fallback_step;
  }
  t.duration_ms = saturating_u64(std::round(seconds * 1000.0));

  if (sound != nullptr) {
    const LeadIn v = lead_in(video, movie.movie_timescale);
    const LeadIn s = lead_in(*sound, movie.movie_timescale);
    const double p0 =
        video.samples.empty() ? 0.0 : static_cast<double>(presentation(video.samples[0]));
    const double a = (p0 - static_cast<double>(v.first_media_time)) / ts;
    // Positive when the first frame comes after the sound's start. If a is 0 and only the sound
    // has an empty edit, of 0.5 s, this is -0.5: no skip, and 0.5 s of lead in a longer clip.
    const double offset = a + v.empty_seconds - s.empty_seconds;
    if (std::isfinite(offset)) {
      t.sound_skip_seconds = std::max(offset, 0.0);
      t.sound_lead_seconds = std::min({std::max(-offset, 0.0), seconds, max_sound_lead_seconds});
    }
  }
  return t;
}

}  // namespace media
