/*
 * Decodes an MP4 clip's AV1 video and its sound on a separate thread and passes the results to an
 * owner through one record guarded by a mutex. The thread loads the clip, publishes info and
 * sound, then repeats: pick up a spare buffer, decode a picture, compose it with the lock
 * released, queue the frame. The owner takes frames and gives their buffers back. A restart
 * returns the thread to the first sample, and a generation number tells frames of a dropped run
 * from current ones.
 */
#include "media/decode.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <variant>

#include <dav1d/dav1d.h>

#include "clip_timing.hpp"
#include "clip_video.hpp"
#include "media/compose.hpp"
#include "platform/files.hpp"
#include "platform/thread.hpp"

namespace media {

namespace {

constexpr int eagain = DAV1D_ERR(EAGAIN);

}  // namespace

namespace {

// First in, first out, with room for the few frames decoding runs ahead;
// recycling its slots keeps steady decoding free of allocation.
class FrameQueue {
 public:
  // One above DecodeShared::max_ready, where the single decoding thread pauses, so its push_back
  // does not meet a full queue.
  static constexpr std::size_t capacity = 4;
  FrameQueue() : slots_(capacity) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ReadyFrame& front() const { return slots_[head_]; }
  // False (and `f` untouched) when full.
  bool push_back(ReadyFrame& f) {
    if (size_ == capacity) return false;
    // The slots form a ring: with head_ 3 and two frames held, the next goes to slot (3 + 2) % 4 =
    // 1.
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

}  // namespace

// Shared by the handle and one decoding thread; every field under `lock`.
// Whoever changes something notifies `changed`.
struct DecodeShared {
  static constexpr std::size_t max_ready = 3;

  DecodeShared() { free.reserve(8); }

  std::mutex lock;
  std::condition_variable changed;
  FrameQueue ready;                  // thread appends, owner removes
  std::vector<FrameBuffer> free;     // a stack: the thread takes the last returned
  std::optional<ClipInfo> info;      // set once after loading
  std::uint64_t generation = 0;      // owner's; other generations are not delivered
  std::optional<SoundBuffer> sound;  // set once, already aligned with the first frame
  bool ended = false;                // every frame of this run was delivered
  bool failed = false;               // the clip cannot play; the thread has ended
  bool restart = false;              // owner asks for the first frame again
  bool stop = false;                 // owner asks the thread to end
};

namespace {

// dav1d wants a callback to free wrapped data, but the clip owns these bytes and outlives the
// decoder, so there is nothing to do.
void no_release(const std::uint8_t*, void*) {}

int default_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(std::min(n, 4U));
}

// The clip's sound with its first `skip_seconds` dropped, or `lead_seconds`
// of silence put in front, so that it lines up with the first frame; none
// when it cannot be decoded (the clip still plays).
std::optional<SoundBuffer> clip_sound(std::span<const std::uint8_t> file, const Mp4Track& track,
                                      std::uint32_t movie_timescale, double skip_seconds,
                                      double lead_seconds) {
  auto decoded = decode_clip_sound(file, track, movie_timescale);
  if (!decoded) return std::nullopt;
  SoundBuffer sound = std::move(*decoded);
  const std::uint64_t channels = std::max<std::uint16_t>(sound.channels, 1);
  const std::uint64_t frames = saturating_u64(std::round(skip_seconds * sound.sample_rate));
  // Half a second at 48000 Hz in stereo is 24000 frames, so 48000 values to drop. The limit to the
  // data's size keeps subspan in range: a longer skip leaves nothing.
  const std::uint64_t values =
      std::min<std::uint64_t>(frames > std::numeric_limits<std::uint64_t>::max() / channels
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : frames * channels,
                              sound.data().size());
  // The lead is at most the clip's length, so its silence is bounded by it.
  const std::uint64_t lead =
      saturating_u64(std::round(lead_seconds * sound.sample_rate)) * channels;
  if (values > 0 || lead > 0) {
    const std::span<const float> kept = sound.data().subspan(static_cast<std::size_t>(values));
    auto samples = std::make_shared<std::vector<float>>();
    samples->reserve(static_cast<std::size_t>(lead) + kept.size());
    samples->resize(static_cast<std::size_t>(lead), 0.0F);
    samples->insert(samples->end(), kept.begin(), kept.end());
    sound.samples = std::move(samples);
  }
  return sound;
}

}  // namespace

// Describes a decoded picture without copying it: the planes still belong to dav1d, so the view is
// good until the picture is unreferenced.
std::optional<PictureView> view_of(const Dav1dPicture& p) {
  if (p.p.bpc != 8) return std::nullopt;
  PictureView v;
  switch (p.p.layout) {
    case DAV1D_PIXEL_LAYOUT_I400:
      v.layout = Layout::I400;
      break;
    case DAV1D_PIXEL_LAYOUT_I420:
      v.layout = Layout::I420;
      break;
    case DAV1D_PIXEL_LAYOUT_I422:
      v.layout = Layout::I422;
      break;
    case DAV1D_PIXEL_LAYOUT_I444:
      v.layout = Layout::I444;
      break;
    default:
      return std::nullopt;
  }
  // A negative stride fails the width test too. Two rows are the least, since publish gives half
  // the coded height as the clip's.
  if (p.p.w <= 0 || p.p.h < 2 || p.stride[0] < p.p.w || p.data[0] == nullptr) return std::nullopt;
  v.width = static_cast<std::uint32_t>(p.p.w);
  v.height = static_cast<std::uint32_t>(p.p.h);
  v.luma = static_cast<const std::uint8_t*>(p.data[0]);
  v.luma_stride = p.stride[0];
  if (v.layout != Layout::I400) {
    const std::ptrdiff_t cw = chroma_shift(v.layout).width(v.width);
    if (p.stride[1] < cw || p.data[1] == nullptr || p.data[2] == nullptr) return std::nullopt;
    v.u = static_cast<const std::uint8_t*>(p.data[1]);
    v.v = static_cast<const std::uint8_t*>(p.data[2]);
    v.chroma_stride = p.stride[1];
  }
  if (p.seq_hdr != nullptr)
    v.colour = SequenceColour{static_cast<int>(p.seq_hdr->mtrx), p.seq_hdr->color_range};
  return v;
}

std::expected<LoadedClip, std::string> load_clip(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected("cannot read the clip: " + bytes.error());
  LoadedClip clip;
  clip.file = std::move(*bytes);
  auto movie = parse_mp4(clip.bytes());
  if (!movie) return std::unexpected(movie.error().display());
  clip.movie = std::move(*movie);
  auto tracks = find_clip_tracks(clip.movie);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  clip.video = tracks->video;
  clip.sound = tracks->sound;
  return clip;
}

// Looks at the first video track alone: if that is not AV1 or is empty, the clip is refused
// whatever tracks follow. Sound is optional.
std::expected<ClipTracks, std::string> find_clip_tracks(const Mp4Movie& movie) {
  const std::vector<Mp4Track>& tracks = movie.tracks;
  const auto is = [](TrackKind k) { return [k](const Mp4Track& t) { return t.kind == k; }; };
  const auto video = std::find_if(tracks.begin(), tracks.end(), is(TrackKind::Video));
  if (video == tracks.end()) return std::unexpected("the clip has no video track");
  const auto* av1 = std::get_if<Av1Codec>(&video->codec);
  if (av1 == nullptr) return std::unexpected("the clip's video is not AV1");
  if (video->samples.empty()) return std::unexpected("the clip's video has no samples");
  ClipTracks found;
  found.video = static_cast<std::size_t>(video - tracks.begin());
  const auto sound = std::find_if(tracks.begin(), tracks.end(), is(TrackKind::Sound));
  if (sound != tracks.end()) found.sound = static_cast<std::size_t>(sound - tracks.begin());
  return found;
}

Av1Feed::~Av1Feed() {
  dav1d_data_unref(&pending_);
  if (ctx_ != nullptr) dav1d_close(&ctx_);
}

bool Av1Feed::open(int threads) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = threads > 0 ? threads : default_threads();
  return dav1d_open(&ctx_, &settings) >= 0 && ctx_ != nullptr;
}

// Feeds samples and asks for pictures until one comes out, the stream ends or dav1d reports an
// error. On Fetch::picture the caller must drop the picture with dav1d_picture_unref.
Av1Feed::Fetch Av1Feed::fetch(Dav1dPicture& picture) {
  const std::size_t samples = video_->samples.size();
  for (;;) {
    bool before = false;
    // The next sample is wrapped only after dav1d has taken the whole of the last one; what is
    // left of that stays in pending_.
    if (pending_.data == nullptr && next_ < samples) {
      const Mp4Sample& s = video_->samples[next_];
      if (dav1d_data_wrap(&pending_, file_.data() + s.offset, static_cast<std::size_t>(s.size),
                          no_release, nullptr) < 0) {
        return Fetch::error;
      }
      // dav1d copies the timestamp to the picture, so the sample's index comes back with it and
      // decode_loop can look up its time.
      pending_.m.timestamp = static_cast<std::int64_t>(next_);
      ++next_;
    }
    if (pending_.data != nullptr) {
      const int r = dav1d_send_data(ctx_, &pending_);
      last_call_was_get_ = false;
      // EAGAIN means dav1d takes no more until a picture is fetched; pending_ keeps the sample for
      // the next turn.
      if (r < 0 && r != eagain) {
        dav1d_data_unref(&pending_);
        return Fetch::error;
      }
    } else {
      before = last_call_was_get_;
    }
    const int r = dav1d_get_picture(ctx_, &picture);
    last_call_was_get_ = true;
    if (r == eagain) {
      // dav1d drains its delayed pictures only when asked twice with no data between. After the
      // last sample the first EAGAIN finds `before` false and goes round again; one with `before`
      // true means nothing is left.
      if (pending_.data == nullptr && next_ == samples && before) return Fetch::end;
      continue;
    }
    return r < 0 ? Fetch::error : Fetch::picture;
  }
}

// The flush drops pictures still inside dav1d, so the next fetch cannot return one from before the
// rewind.
void Av1Feed::rewind() {
  dav1d_data_unref(&pending_);
  dav1d_flush(ctx_);
  next_ = 0;
  last_call_was_get_ = false;
}

namespace {

// The thread's side of DecodeShared.
class Decoder {
 public:
  Decoder(std::shared_ptr<DecodeShared> shared, std::uint32_t w, std::uint32_t h, DecodeOptions o)
      : shared_(std::move(shared)), out_w_(w), out_h_(h), options_(std::move(o)) {}

  // Info is published after the clip has loaded and the decoder opened, so an owner that sees it
  // knows both worked.
  void run(const std::filesystem::path& path) {
    std::optional<ClipTiming> timing = load(path);
    if (!timing) {
      fail();
      return;
    }
    Av1Feed feed(clip_.bytes(), *video_);
    if (!feed.open(options_.threads)) {
      fail();
      return;
    }
    publish(std::move(*timing));
    if (!decode_loop(feed)) fail();
  }

 private:
  // The clip read and timed; none when it cannot play at the size asked for.
  std::optional<ClipTiming> load(const std::filesystem::path& path) {
    auto loaded = load_clip(path);
    if (!loaded) return std::nullopt;
    clip_ = std::move(*loaded);
    // Points into clip_, so it is taken after the move above, and clip_ must not be replaced
    // later.
    video_ = &clip_.video_track();
    ClipTiming timing = clip_timing(clip_.movie, *video_, clip_.sound_track());
    if (out_w_ < 1 || out_w_ > max_frame_side || out_h_ < 1 || out_h_ > max_frame_side) {
      return std::nullopt;
    }
    return timing;
  }

  // The clip's info and its sound, aligned with the first frame.
  void publish(ClipTiming timing) {
    const Mp4Track* sound_track = clip_.sound_track();
    std::optional<SoundBuffer> sound_buffer;
    if (sound_track != nullptr) {
      sound_buffer = clip_sound(clip_.bytes(), *sound_track, clip_.movie.movie_timescale,
                                timing.sound_skip_seconds, timing.sound_lead_seconds);
    }

    const auto& av1 = std::get<Av1Codec>(video_->codec);
    ClipInfo info;
    info.frame_count = video_->samples.size();
    info.frame_times_ms = timing.frame_times_ms;
    info.duration_ms = timing.duration_ms;
    info.width = av1.width;
    // The coded picture is twice as tall as the clip shown: 960 coded rows give a height of 480.
    info.height = av1.height / 2U;
    // Tells of a track, not of decoded sound: if decoding it fails, `sound` stays empty.
    info.has_sound = sound_track != nullptr;
    frame_times_ = std::move(timing.frame_times_ms);  // shares the track's tables
    {
      // Both are set under one lock, so an owner that sees the info also sees the final state of
      // the sound.
      const std::lock_guard lk(shared_->lock);
      shared_->info = std::move(info);
      shared_->sound = std::move(sound_buffer);
    }
    hand_over();
  }

  // Makes one frame per turn. The lock is not held while decoding and composing, so the owner's
  // requests may arrive in between and are checked again at delivery. Returns true on stop, false
  // on failure.
  bool decode_loop(Av1Feed& feed) {
    ComposerState composer;
    for (;;) {
      FrameBuffer buffer;
      std::uint64_t generation = 0;
      {
        std::unique_lock lk(shared_->lock);
        if (shared_->stop) return true;
        // Comes before the wait below, so a restart gets through after the end or with a full
        // queue. Clearing the flag before the rewind lets a request made meanwhile be seen next
        // turn.
        if (shared_->restart) {
          shared_->restart = false;
          shared_->ended = false;
          lk.unlock();
          shared_->changed.notify_all();
          feed.rewind();
          continue;
        }
        if (shared_->ended || shared_->ready.size() >= DecodeShared::max_ready) {
          shared_->changed.wait(lk);
          continue;
        }
        if (!shared_->free.empty()) {
          buffer = std::move(shared_->free.back());
          shared_->free.pop_back();
        }
        // Remembered to tell at delivery whether the owner has dropped this run meanwhile.
        generation = shared_->generation;
      }
      // A new buffer is empty and a returned one may have any size, so it is fitted here; 320 by
      // 240 takes 307200 bytes.
      if (buffer.width != out_w_ || buffer.height != out_h_ ||
          buffer.pixels.size() != std::size_t{out_w_} * out_h_ * 4) {
        buffer.pixels.assign(std::size_t{out_w_} * out_h_ * 4, 0);
        buffer.width = out_w_;
        buffer.height = out_h_;
      }

      Dav1dPicture picture{};
      const Av1Feed::Fetch got = feed.fetch(picture);
      if (got == Av1Feed::Fetch::error) return false;
      if (got == Av1Feed::Fetch::end) {
        bool ended = false;
        {
          const std::lock_guard lk(shared_->lock);
          // After a restart this end belongs to the old run and must not be shown as the new
          // one's.
          ended = shared_->generation == generation && !shared_->restart;
          if (ended) shared_->ended = true;
          shared_->free.push_back(std::move(buffer));
        }
        if (ended) {
          hand_over();
        } else {
          shared_->changed.notify_all();
        }
        continue;
      }
      const std::optional<PictureView> view = view_of(picture);
      if (!view) {
        dav1d_picture_unref(&picture);
        return false;
      }
      compose_picture(composer, *view, buffer);
      // A negative timestamp becomes a huge index and, like others out of range, gets time 0. It
      // is read before the unref, which clears the picture.
      const auto index = static_cast<std::uint64_t>(picture.m.timestamp);
      const std::uint64_t time = index < frame_times_.size() ? frame_times_[index] : 0;
      dav1d_picture_unref(&picture);

      bool delivered = false;
      {
        const std::lock_guard lk(shared_->lock);
        ReadyFrame frame{generation, time, std::move(buffer)};
        // push_back comes last, so it takes the frame only if that is still wanted. The restart
        // flag is tested as well because a restart that keeps the waiting frames leaves the
        // generation alone.
        delivered = shared_->generation == generation && !shared_->restart &&
                    shared_->ready.push_back(frame);
        if (!delivered) shared_->free.push_back(std::move(frame.frame));
      }
      if (delivered) {
        hand_over();
      } else {
        shared_->changed.notify_all();
      }
    }
  }

  void fail() {
    {
      const std::lock_guard lk(shared_->lock);
      shared_->failed = true;
    }
    hand_over();
  }

  // After something the owner waits for: whoever waits on the record, then
  // the owner's loop.
  void hand_over() {
    shared_->changed.notify_all();
    base::wake(options_.wake);
  }

  std::shared_ptr<DecodeShared> shared_;
  std::uint32_t out_w_, out_h_;
  DecodeOptions options_;
  LoadedClip clip_;
  const Mp4Track* video_ = nullptr;
  FrameTimes frame_times_;
};

// Does what Decoder::fail does for the cases where no Decoder may exist: its constructor threw or
// the thread did not start.
void mark_failed(DecodeShared& shared, const base::WakeUp& wake) {
  {
    const std::lock_guard lk(shared.lock);
    shared.failed = true;
  }
  shared.changed.notify_all();
  base::wake(wake);
}

}  // namespace

// The thread gets copies of the path and options and a share of the record. If it cannot be
// started, the result is a ClipDecoder with status failed and no thread to join.
ClipDecoder start_clip_decoding(const std::filesystem::path& path, std::uint32_t out_width,
                                std::uint32_t out_height, const DecodeOptions& options) {
  auto shared = std::make_shared<DecodeShared>();
  try {
    std::thread t([path, shared, out_width, out_height, options]() noexcept {
      platform::set_current_thread_name("pondel-decode");
      try {
        Decoder decoder(shared, out_width, out_height, options);
        decoder.run(path);
      } catch (...) {
        // Out of memory while loading or composing: the clip fails, not the process.
        mark_failed(*shared, options.wake);
      }
    });
    return {std::move(shared), std::move(t)};
  } catch (...) {
    mark_failed(*shared, options.wake);
    return {std::move(shared), std::thread()};
  }
}

ClipDecoder::ClipDecoder(std::shared_ptr<DecodeShared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

// The old thread is stopped and joined first: assigning over a std::thread that is still joinable
// ends the process.
ClipDecoder& ClipDecoder::operator=(ClipDecoder&& other) noexcept {
  if (this != &other) {
    if (shared_) stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ClipDecoder::~ClipDecoder() {
  if (shared_) stop();
}

std::optional<ClipInfo> ClipDecoder::info() const {
  const std::lock_guard lk(shared_->lock);
  return shared_->info;
}

std::optional<SoundBuffer> ClipDecoder::sound() const {
  const std::lock_guard lk(shared_->lock);
  return shared_->sound;
}

// Failure wins over the end. `ended` can be reported while frames still wait in the queue.
DecodeStatus ClipDecoder::status() const {
  const std::lock_guard lk(shared_->lock);
  if (shared_->failed) return DecodeStatus::failed;
  return shared_->ended ? DecodeStatus::ended : DecodeStatus::running;
}

std::uint64_t ClipDecoder::generation() const {
  const std::lock_guard lk(shared_->lock);
  return shared_->generation;
}

std::size_t ClipDecoder::frames_waiting() const {
  const std::lock_guard lk(shared_->lock);
  return shared_->ready.size();
}

namespace {

// Under the lock, with a frame waiting.
ReadyFrame pop_current(DecodeShared& s) {
  // Only a restart changes the generation, and it empties `ready`.
  if (s.ready.front().generation != s.generation) std::abort();
  return s.ready.pop_front();
}

}  // namespace

// Does not block. A frame stamped 40 ms stays when due_ms is 33.3. The negated test makes a due_ms
// that is not a number take nothing.
std::optional<ReadyFrame> ClipDecoder::take_frame(double due_ms) {
  std::optional<ReadyFrame> taken;
  {
    const std::lock_guard lk(shared_->lock);
    if (shared_->ready.empty() || !(static_cast<double>(shared_->ready.front().time_ms) <= due_ms))
      return std::nullopt;
    taken = pop_current(*shared_);
  }
  shared_->changed.notify_all();
  return taken;
}

// Wakes for a frame, the end, a failure or the limit. Frames left when the run ended are still
// returned.
std::optional<ReadyFrame> ClipDecoder::wait_frame(std::chrono::milliseconds limit) {
  std::optional<ReadyFrame> taken;
  {
    std::unique_lock lk(shared_->lock);
    shared_->changed.wait_for(
        lk, limit, [&] { return !shared_->ready.empty() || shared_->ended || shared_->failed; });
    if (shared_->ready.empty()) return std::nullopt;
    taken = pop_current(*shared_);
  }
  shared_->changed.notify_all();
  return taken;
}

void ClipDecoder::give_back(FrameBuffer buffer) {
  {
    const std::lock_guard lk(shared_->lock);
    shared_->free.push_back(std::move(buffer));
  }
  shared_->changed.notify_all();
}

// Returns the generation the new run's frames will carry. Waiting::drop raises it and recycles the
// waiting frames' buffers; otherwise those frames stay queued and share their number with the new
// run.
std::uint64_t ClipDecoder::restart(Waiting waiting) {
  std::uint64_t generation = 0;
  {
    const std::lock_guard lk(shared_->lock);
    if (waiting == Waiting::drop) {
      ++shared_->generation;
      while (!shared_->ready.empty())
        shared_->free.push_back(shared_->ready.pop_front().frame);
    }
    // The thread acts on the flag at its next turn; `ended` is cleared here so that status does
    // not report the old end until then.
    shared_->restart = true;
    shared_->ended = false;
    generation = shared_->generation;
  }
  shared_->changed.notify_all();
  return generation;
}

// The thread sees the flag at the top of its loop, so the join can last as long as loading the
// clip or finishing one frame.
void ClipDecoder::stop() {
  {
    const std::lock_guard lk(shared_->lock);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace media
