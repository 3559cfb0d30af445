// The clip decoding thread: reads an MP4 clip, decodes its AV1 track with
// dav1d, composes every picture into a frame of the size asked for and hands
// the frames over, at most three ahead of playback, with the clip's timing
// and its sound.
//
// Threads: start_clip_decoding spawns "pondel-decode" and returns its
// handle, a ClipDecoder, which belongs to one thread (the player's): only
// that thread calls its members. The handle and the decoding thread share
// one record behind one lock, held only for bookkeeping; the file, dav1d and
// the composer run outside it. Frames and buffers move between the two by
// value: a frame taken belongs to the owner until its buffer is given back.
// The decoding thread calls the wake-up hook after each hand-over (the info
// and sound known, a frame made ready, the run ended, the clip failed),
// never under the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/wake.hpp"
#include "media/frame.hpp"
#include "media/mp4.hpp"
#include "media/sound.hpp"

namespace media {

// The largest output side; the smallest is 1.
inline constexpr std::uint32_t max_frame_side = 16384;

struct ReadyFrame {
  std::uint64_t generation = 0;  // current when the thread took the buffer
  std::uint64_t time_ms = 0;     // when it is shown, from the clip's start
  FrameBuffer frame;
};

// When each frame is shown, in milliseconds from the first frame's
// presentation: one time per video sample, in decode order. Worked out from
// the track's sample tables when asked rather than listed, since a clip may
// claim a sample for every byte of its file; copies share the tables.
class FrameTimes {
 public:
  class Iterator;

  FrameTimes() = default;
  // The times of a track's samples, `timescale` units a second (0 counts as 1).
  FrameTimes(Mp4Samples samples, std::uint32_t timescale);

  std::size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }
  // `i` below size(). A few table look-ups: walk them all with the iterator.
  std::uint64_t operator[](std::size_t i) const;
  std::uint64_t back() const { return (*this)[size() - 1]; }
  Iterator begin() const;
  Iterator end() const;

 private:
  std::uint64_t ms_at(std::int64_t presentation) const;

  Mp4Samples samples_;
  double first_ = 0;      // the first sample's presentation time
  double timescale_ = 1;  // units a second
};

class FrameTimes::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = std::uint64_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::uint64_t;
  using pointer = void;

  Iterator() = default;
  std::uint64_t operator*() const;
  Iterator& operator++() {
    ++at_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

 private:
  friend class FrameTimes;
  Iterator(const FrameTimes* times, Mp4Samples::Iterator at) : times_(times), at_(at) {}

  const FrameTimes* times_ = nullptr;
  Mp4Samples::Iterator at_;
};

struct ClipInfo {
  FrameTimes frame_times_ms;  // one per video sample, decode order
  std::uint64_t duration_ms = 0;
  std::uint64_t frame_count = 0;
  std::uint32_t width = 0;   // coded width
  std::uint32_t height = 0;  // half the coded height: the character's size
  bool has_sound = false;    // the file has a sound track, decodable or not
};

struct DecodeOptions {
  int threads = 0;  // dav1d worker threads; 0: min(logical processors, 4), 2 if unknown
  base::WakeUp wake;
};

enum class DecodeStatus : std::uint8_t {
  running,  // loading, decoding, or waiting for room or a restart
  ended,    // every frame of this run was made ready (some may still wait)
  failed,   // the clip cannot play; the thread has ended
};

struct DecodeShared;  // the record the handle shares with the thread

class ClipDecoder {
 public:
  ClipDecoder(ClipDecoder&&) noexcept = default;
  ClipDecoder& operator=(ClipDecoder&& other) noexcept;
  ClipDecoder(const ClipDecoder&) = delete;
  ClipDecoder& operator=(const ClipDecoder&) = delete;
  // Stops the thread and waits for it.
  ~ClipDecoder();

  // Known once the clip is loaded, before its first frame is ready.
  std::optional<ClipInfo> info() const;
  // The clip's sound, starting with the first frame; none before the info is
  // known, or when the clip has no sound track or it cannot be decoded.
  std::optional<SoundBuffer> sound() const;
  DecodeStatus status() const;
  // 0 at the start; only restart changes it.
  std::uint64_t generation() const;
  // Frames made ready and not taken yet: at most three.
  std::size_t frames_waiting() const;

  // The oldest waiting frame, if it is shown by `due_ms` (time_ms <= due_ms).
  // Every waiting frame belongs to the current generation.
  std::optional<ReadyFrame> take_frame(double due_ms = std::numeric_limits<double>::infinity());
  // For callers without a frame clock: waits up to `limit` for a frame and
  // takes it. None when the run ended or the clip failed with nothing
  // waiting, or when the time ran out (the status tells which).
  std::optional<ReadyFrame> wait_frame(std::chrono::milliseconds limit);
  // A buffer for the thread to reuse: a frame's once it is off the screen.
  void give_back(FrameBuffer buffer);

  enum class Waiting : std::uint8_t { drop, keep };
  // Starts the clip again from its first frame without reading the file
  // again, and returns the generation. With `drop` (a restart in place) a new
  // generation begins: the frames waiting and the one being made are dropped
  // and their buffers reused. With `keep` the frames waiting stay ahead of
  // the new run's and the generation stays.
  std::uint64_t restart(Waiting waiting = Waiting::drop);
  // Ends the thread and waits for it; the status stays as it was.
  void stop();

 private:
  friend ClipDecoder start_clip_decoding(const std::filesystem::path&, std::uint32_t, std::uint32_t,
                                         const DecodeOptions&);
  ClipDecoder(std::shared_ptr<DecodeShared> shared, std::thread thread);

  std::shared_ptr<DecodeShared> shared_;
  std::thread thread_;
};

// The tracks a clip plays: its first video track, which must be AV1 with
// samples, and its first sound track if any. The error says why a clip
// cannot play, as the decoding thread finds it.
struct ClipTracks {
  std::size_t video = 0;
  std::optional<std::size_t> sound;
};
std::expected<ClipTracks, std::string> find_clip_tracks(const Mp4Movie& movie);

// Every frame is out_width x out_height (each 1 to max_frame_side, or the
// clip fails). A thread that cannot be started fails the clip at once, and
// the hook is called on the caller's thread.
ClipDecoder start_clip_decoding(const std::filesystem::path& path, std::uint32_t out_width,
                                std::uint32_t out_height, const DecodeOptions& options = {});

}  // namespace media
