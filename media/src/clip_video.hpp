// A clip's AV1 track read with dav1d: the file loaded and its tracks found,
// the samples fed to the decoder in place and its pictures fetched, each
// picture checked and viewed for the composer. The decoding thread reads
// clips this way, and so do the benchmarks and the composer's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <dav1d/dav1d.h>

#include "media/compose.hpp"
#include "media/mp4.hpp"

namespace media {

struct LoadedClip {
  std::string file;  // the whole file: samples point into it
  Mp4Movie movie;
  std::size_t video = 0;             // the first video track: AV1, with samples
  std::optional<std::size_t> sound;  // the first sound track

  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
  }
  const Mp4Track& video_track() const { return movie.tracks[video]; }
  const Mp4Track* sound_track() const { return sound ? &movie.tracks[*sound] : nullptr; }
};

// Reads and demuxes the file; fails unless it has an AV1 video track with samples.
std::expected<LoadedClip, std::string> load_clip(const std::filesystem::path& path);

// dav1d fed with one track's samples, each wrapped in place in the file's
// bytes (which outlive the feed) with its index as the timestamp.
class Av1Feed {
 public:
  Av1Feed(std::span<const std::uint8_t> file, const Mp4Track& video)
      : file_(file), video_(&video) {}
  Av1Feed(const Av1Feed&) = delete;
  Av1Feed& operator=(const Av1Feed&) = delete;
  ~Av1Feed();

  // dav1d's default settings but for the worker threads (0: min(logical
  // processors, 4), or 2 when the count is unknown). False when it cannot open.
  bool open(int threads);

  enum class Fetch { picture, end, error };
  // The next picture (the caller unrefs it). The run ends once every sample
  // was sent and two fetches in a row, with no send between, found nothing.
  Fetch fetch(Dav1dPicture& picture);

  // Back to the first sample: pending data released, the decoder flushed.
  void rewind();

 private:
  std::span<const std::uint8_t> file_;
  const Mp4Track* video_;
  Dav1dContext* ctx_ = nullptr;
  Dav1dData pending_{};
  std::size_t next_ = 0;
  bool last_call_was_get_ = false;
};

// The picture for the composer; none when the composer cannot read it (not
// 8-bit, an unknown layout, empty, or planes missing or narrower than a row).
std::optional<PictureView> view_of(const Dav1dPicture& p);

}  // namespace media
