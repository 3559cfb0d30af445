// The player's test rig: a player with real parts (the test clips on real
// decoding threads, the file loader and a kept store on a temporary folder,
// the behaviour engine) and a test clock, so that every frame's time is exact.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/wake_counter.hpp"
#include "media/decode.hpp"
#include "net/http.hpp"
#include "platform/thread.hpp"
#include "player/kept.hpp"
#include "player/names.hpp"
#include "player/player.hpp"
#include "temp_dir.hpp"

namespace player_test {

namespace fs = std::filesystem;
using player::Player;
using player::SlotView;
using namespace std::chrono_literals;

inline const fs::path data_dir = MEDIA_DATA;

class TestClock final : public platform::Clock {
 public:
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }

 private:
  std::atomic<double> t_{100.0};
};

class TestAudioClock final : public media::StreamClock {
 public:
  std::uint64_t now_ns() const override { return ns_.load(); }
  void set(std::uint64_t ns) { ns_.store(ns); }

 private:
  std::atomic<std::uint64_t> ns_{0};
};

// Counts the workers' wake-ups, so a test sleeps until there is news as the
// shell's loop does, and those of the file loaders apart. It can also hold
// each decoding thread at its first hand-over (the clip's info, before any
// frame), which leaves a slot opening for as long as a test needs.
class Waker {
 public:
  base::WakeUp hook() {
    return [this, count = counter_.hook()] {
      const std::string thread = platform::current_thread_name();
      if (thread.starts_with("pondel-files")) ++file_calls_;
      std::unique_lock lk(hold_lock_);
      const bool holding = hold_ && thread == "pondel-decode";
      if (holding) ++held_;
      lk.unlock();
      count();
      if (holding) {
        lk.lock();
        hold_changed_.wait(lk, [&] { return !hold_; });
      }
    };
  }
  std::uint64_t calls() const { return counter_.calls(); }
  std::uint64_t file_calls() const { return file_calls_.load(); }
  std::uint64_t held() const { return held_.load(); }
  // Sleeps until `done(*this)` holds, testing it at each wake-up.
  template <class Pred>
  bool wait(Pred done, std::chrono::milliseconds limit) {
    return counter_.wait_for(limit, [&] { return done(*this); });
  }
  void hold(bool on) {
    {
      const std::lock_guard lk(hold_lock_);
      hold_ = on;
    }
    hold_changed_.notify_all();
  }

 private:
  base::WakeCounter counter_;
  std::atomic<std::uint64_t> file_calls_ = 0;
  std::atomic<std::uint64_t> held_ = 0;
  std::mutex hold_lock_;
  std::condition_variable hold_changed_;
  bool hold_ = false;
};

// Every frame of a clip at a size, decoded straight, to tell the player's
// pictures apart by their pixels.
inline std::vector<std::vector<std::uint8_t>> reference_frames(const fs::path& clip,
                                                               std::uint32_t w, std::uint32_t h) {
  media::ClipDecoder decoder = media::start_clip_decoding(clip, w, h);
  std::vector<std::vector<std::uint8_t>> frames;
  for (;;) {
    std::optional<media::ReadyFrame> f = decoder.wait_frame(std::chrono::seconds(30));
    if (!f) break;
    frames.push_back(f->frame.pixels);
    decoder.give_back(std::move(f->frame));
  }
  return frames;
}

// The indexes of the reference frames the picture equals (a few frames of
// the test clips are drawn alike).
inline std::set<int> frames_like(const media::FrameBuffer* picture,
                                 const std::vector<std::vector<std::uint8_t>>& reference) {
  std::set<int> out;
  if (picture == nullptr) return out;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (picture->pixels == reference[i]) out.insert(static_cast<int>(i));
  }
  return out;
}

// The clip of the test clips at 24 frames a second: the frame due at a
// position, as the slot takes frames (up to half a millisecond early).
inline int due_frame(double position_ms, int frame_count) {
  int due = 0;
  for (int i = 0; i < frame_count; ++i) {
    if (static_cast<double>(std::llround(i * 1000.0 / 24.0)) <= position_ms + 0.5) due = i;
  }
  return due;
}

inline std::string edge(const std::string& id, const std::string& source, const std::string& target,
                        const std::string& extra) {
  return R"({"id":")" + id + R"(","source":")" + source + R"(","target":")" + target +
         R"(","isLoop":)" + (source == target ? "true" : "false") + extra + "}";
}

inline std::string clip_edge(const std::string& id, const std::string& source,
                             const std::string& target, const std::string& file, double duration,
                             const std::string& extra = "") {
  return edge(id, source, target,
              R"(,"duration":)" + std::to_string(duration) + R"(,"videos":{"av1":")" + file +
                  R"("})" + extra);
}

// A node is its id, or a whole node object when it starts with a brace
// (then the initial node is named apart).
inline std::string delivery(const std::vector<std::string>& nodes,
                            const std::vector<std::string>& edges,
                            const std::string& initial = "") {
  std::string node_list;
  for (const std::string& n : nodes) {
    node_list +=
        (node_list.empty() ? "" : ",") + (n.starts_with("{") ? n : R"({"id":")" + n + R"("})");
  }
  std::string edge_list;
  for (const std::string& e : edges) {
    edge_list += (edge_list.empty() ? "" : ",") + e;
  }
  return R"({"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1,"initialNode":")" +
         (initial.empty() ? nodes.front() : initial) + R"(","nodes":[)" + node_list +
         R"(],"edges":[)" + edge_list + R"(],"inputs":[]}})";
}

template <class T>
inline std::vector<T> only(const std::vector<player::PlayerReport>& reports) {
  std::vector<T> out;
  for (const player::PlayerReport& r : reports) {
    if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
  }
  return out;
}

inline std::vector<std::string> describe(const std::vector<player::PlayerReport>& reports) {
  std::vector<std::string> out;
  for (const player::PlayerReport& r : reports) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, player::ClipShown>) {
            out.push_back("shown " + v.name);
          } else if constexpr (std::is_same_v<T, player::PoseShown>) {
            out.push_back("pose " + v.name);
          } else if constexpr (std::is_same_v<T, player::Error>) {
            out.push_back("error " + v.code + " " + v.detail);
          } else if constexpr (std::is_same_v<T, player::EngineNotice>) {
            out.push_back("notice " + v.text);
          } else {
            out.push_back("movement " + v.name);
          }
        },
        r);
  }
  return out;
}

// A player on a kept store of its own, with the test clips in its files
// folder under the names a delivery gives them.
class Rig {
 public:
  explicit Rig(std::uint32_t size = 200, std::shared_ptr<const net::HttpClient> http = nullptr,
               std::shared_ptr<media::Mixer> audio = nullptr)
      : mixer(std::move(audio)),
        store_(std::make_shared<player::KeptStore>(dir_.path() / "canvas", std::move(http))) {
    fs::create_directories(store_->files_folder());
    player::PlayerSetup setup;
    setup.clock = &clock;
    setup.store = store_;
    setup.mixer = mixer;
    if (setup.mixer) {
      setup.audio_clock = audio_clock;
    }
    setup.width = size;
    setup.height = size;
    setup.wake = waker.hook();
    player = std::make_unique<Player>(std::move(setup));
  }
  ~Rig() {
    waker.hold(false);
    player.reset();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The clip copied into the files folder; the delivery's reference to it.
  std::string keep(const std::string& clip, const std::string& name) {
    const fs::path to = store_->files_folder() / name;
    fs::copy_file(data_dir / clip, to, fs::copy_options::overwrite_existing);
    return to.generic_string();
  }
  std::string missing(const std::string& name) const {
    return (store_->files_folder() / name).generic_string();
  }

  // Runs the shell's frame at the clock's reading until `done` holds,
  // sleeping on the workers' wake-ups in between.
  template <class Pred>
  bool run_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::uint64_t seen = waker.calls();
      frame();
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      waker.wait([&](const Waker& w) { return w.calls() != seen; }, std::min(left, 200ms));
    }
  }

  // Waits, without running a frame, until the slot's decoder has made all
  // the frames it may make ahead.
  bool decoder_ahead(int slot) {
    return waker.wait(
        [&](Waker&) {
          const SlotView v = player->slot(slot);
          return v.frames_waiting == 3 || v.run_over;
        },
        30000ms);
  }

  void frame() {
    player->pump();
    player->advance_slots();
    auto made = player->take_reports();
    reports.insert(reports.end(), made.begin(), made.end());
  }

  std::vector<player::PlayerReport> take_reports() {
    auto made = player->take_reports();
    reports.insert(reports.end(), made.begin(), made.end());
    return std::exchange(reports, {});
  }

  player::KeptStore& store() { return *store_; }

  std::shared_ptr<media::Mixer> mixer;  // null: silent
  TestClock clock;
  std::shared_ptr<TestAudioClock> audio_clock = std::make_shared<TestAudioClock>();
  Waker waker;

 private:
  pondel_test::TempDir dir_;
  std::shared_ptr<player::KeptStore> store_;

 public:
  std::unique_ptr<Player> player;
  std::vector<player::PlayerReport> reports;
};

// Marks a URL's kept file as being downloaded for as long as it lives.
class DownloadHeld {
 public:
  DownloadHeld(player::KeptStore& store, const std::string& url)
      : store_(store), target_(store.files_folder() / player::file_name(url)) {
    store_.begin(target_);
  }
  ~DownloadHeld() { store_.end(target_); }
  DownloadHeld(const DownloadHeld&) = delete;
  DownloadHeld& operator=(const DownloadHeld&) = delete;

 private:
  player::KeptStore& store_;
  fs::path target_;
};

inline constexpr const char* sound_clip = "clip-200x400-sound.mp4";  // 24 frames, 1000 ms
inline constexpr const char* large_clip = "clip-512x1024.mp4";       // 12 frames, 500 ms
}  // namespace player_test
