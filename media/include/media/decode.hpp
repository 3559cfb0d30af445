// The clip decoding thread: reads an MP4 clip, decodes its AV1 track with
// dav1d, composes every picture and hands frames to the player through a
// shared record holding at most three finished frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/frame.hpp"
#include "media/mp4.hpp"
#include "media/sound.hpp"

namespace media {

struct ReadyFrame {
  std::uint64_t generation = 0;  // current when the thread took the buffer
  std::uint64_t time_ms = 0;     // when it is shown, from the clip's start
  FrameBuffer frame;
};

// First in, first out, with room for the few frames decoding runs ahead;
// recycling its slots keeps steady decoding free of allocation.
class FrameQueue {
 public:
  static constexpr std::size_t capacity = 4;
  FrameQueue() : slots_(capacity) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ReadyFrame& front() { return slots_[head_]; }
  const ReadyFrame& operator[](std::size_t i) const { return slots_[(head_ + i) % capacity]; }
  // False (and `f` untouched) when full.
  bool push_back(ReadyFrame& f) {
    if (size_ == capacity) return false;
    slots_[(head_ + size_) % capacity] = std::move(f);
    ++size_;
    return true;
  }
  ReadyFrame pop_front() {
    ReadyFrame f = std::move(slots_[head_]);
    head_ = (head_ + 1) % capacity;
    --size_;
    return f;
  }

 private:
  std::vector<ReadyFrame> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct ClipInfo {
  std::vector<std::uint64_t> frame_times_ms;  // one per video sample, decode order
  std::uint64_t duration_ms = 0;
  std::uint64_t frame_count = 0;
  std::uint32_t width = 0;   // coded width
  std::uint32_t height = 0;  // half the coded height: the character's size
  bool has_sound = false;    // the file has a sound track, decodable or not
};

// Shared by the player and one decoding thread; every field under `lock`.
// Whoever changes something notifies `changed`.
struct DecodeShared {
  static constexpr std::size_t max_ready = 3;

  DecodeShared() { free.reserve(8); }

  std::mutex lock;
  std::condition_variable changed;
  FrameQueue ready;                  // thread appends, player removes
  std::vector<FrameBuffer> free;     // a stack: the thread takes the last returned
  std::optional<ClipInfo> info;      // set once after loading
  std::uint64_t generation = 0;      // player's; other generations are not delivered
  std::optional<SoundBuffer> sound;  // set once, already aligned with the first frame
  bool ended = false;                // every frame of this run was delivered
  bool failed = false;               // the clip cannot play; the thread has ended
  bool restart = false;              // player asks for the first frame again
  bool stop = false;                 // player asks the thread to end
};

struct DecodeOptions {
  int threads = 0;  // dav1d worker threads; 0: min(logical processors, 4), 2 if unknown
};

// The decoding thread's handle. Dropping it asks the thread to stop and
// waits for it; a thread that could not be started leaves `failed` set.
class DecodeThread {
 public:
  DecodeThread() = default;
  DecodeThread(std::thread t, std::shared_ptr<DecodeShared> s)
      : thread_(std::move(t)), shared_(std::move(s)) {}
  DecodeThread(DecodeThread&&) = default;
  DecodeThread& operator=(DecodeThread&& other) noexcept {
    if (this != &other) {
      stop_and_join();
      thread_ = std::move(other.thread_);
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;
  ~DecodeThread() { stop_and_join(); }

  void request_stop();
  void join();
  void stop_and_join() {
    request_stop();
    join();
  }

 private:
  std::thread thread_;
  std::shared_ptr<DecodeShared> shared_;
};

// Spawns "pondel-decode", which keeps its own reference to `shared`.
DecodeThread start_clip_decoding(const std::string& path, std::shared_ptr<DecodeShared> shared,
                                 std::uint32_t out_width, std::uint32_t out_height,
                                 DecodeOptions options = {});

// The timing rules of loading, apart so they can be checked without decoding.
struct ClipTiming {
  std::vector<std::uint64_t> frame_times_ms;
  std::uint64_t duration_ms = 0;
  double sound_skip_seconds = 0;  // sound to drop so it starts with the first frame
};
ClipTiming clip_timing(const Mp4Movie& movie, const Mp4Track& video, const Mp4Track* sound);

// Saturating conversion: negative and NaN give 0, too large the maximum.
std::uint64_t saturating_u64(double v);

}  // namespace media
