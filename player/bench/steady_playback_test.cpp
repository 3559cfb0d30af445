// Steady playback through the player on a test clock: ten seconds of two
// looping clips that take turns, every frame counted by an operator new of
// this program's own. A frame allocates only when something happens on it
// (a clip shown, an input given, a clip opened); plain frames allocate
// nothing, and a clip's decoder makes at most five frame buffers.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../tests/temp_dir.hpp"
#include "base/wake_counter.hpp"
#include "engine/commands.hpp"
#include "player/kept.hpp"
#include "player/player.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> frame_buffers{0};
std::atomic<std::size_t> frame_bytes{0};  // the size of one picture; 0: none counted
// The test's own looking between frames is not the player's work.
thread_local bool looking = false;

// Frame buffers alive, by address (a delete need not say its size), with
// the thread that made them: a slot's pool is made by its decoding thread.
// The most at once in all and of one maker; in storage that needs no
// allocation.
struct LiveBuffer {
  void* address = nullptr;
  std::thread::id maker;
};
std::mutex buffers_lock;
std::array<LiveBuffer, 64> live_buffers{};
std::size_t live_count = 0;
std::atomic<std::size_t> peak_buffers{0};
std::atomic<std::size_t> peak_of_one_maker{0};
std::atomic<bool> any_live{false};

void buffer_made(void* p) {
  const std::lock_guard lock(buffers_lock);
  const std::thread::id maker = std::this_thread::get_id();
  for (LiveBuffer& slot : live_buffers) {
    if (slot.address == nullptr) {
      slot = {p, maker};
      ++live_count;
      any_live = true;
      if (live_count > peak_buffers.load()) peak_buffers = live_count;
      const auto mine =
          static_cast<std::size_t>(std::ranges::count_if(live_buffers, [&](const LiveBuffer& b) {
            return b.address != nullptr && b.maker == maker;
          }));
      if (mine > peak_of_one_maker.load()) peak_of_one_maker = mine;
      return;
    }
  }
}

void buffer_freed(void* p) {
  if (p == nullptr || !any_live.load(std::memory_order_relaxed)) return;
  const std::lock_guard lock(buffers_lock);
  for (LiveBuffer& slot : live_buffers) {
    if (slot.address == p) {
      slot = {};
      any_live = --live_count > 0;
      return;
    }
  }
}

}  // namespace

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// NOLINTBEGIN: the counting allocator's own pair of malloc and free
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed) && !looking) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == frame_bytes.load(std::memory_order_relaxed)) {
      frame_buffers.fetch_add(1, std::memory_order_relaxed);
      void* p = std::malloc(size);
      if (p == nullptr) throw std::bad_alloc();
      buffer_made(p);
      return p;
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  buffer_freed(p);
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  buffer_freed(p);
  std::free(p);
}
// NOLINTEND

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TestClock final : public platform::Clock {
 public:
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }

 private:
  std::atomic<double> t_{100.0};
};

std::string two_loops(const std::string& a, const std::string& b) {
  return R"({"deliverySchemaVersion": 1, "runtimeGraph": {"runtimeGraphSchemaVersion": 1,
    "initialNode": "n", "inputs": [{"name": "behavior::b", "type": "boolean", "default": false}],
    "nodes": [{"id": "n"}], "edges": [
    {"id": "a", "source": "n", "target": "n", "isLoop": true, "duration": 1,
     "videos": {"av1": ")" +
         a + R"("}},
    {"id": "b", "source": "n", "target": "n", "isLoop": true, "duration": 2, "priority": 1,
     "conditions": [{"input": "behavior::b"}], "videos": {"av1": ")" +
         b + R"("}}]}})";
}

TEST(SteadyPlayback, PlainFramesAllocateNothingAndSlotsHoldFewFrames) {
  constexpr std::uint32_t side = 200;
  const pondel_test::TempDir dir;
  auto store = std::make_shared<player::KeptStore>(dir.path() / "canvas", nullptr);
  fs::create_directories(store->files_folder());
  const auto keep = [&](const fs::path& from, const std::string& name) {
    const fs::path to = store->files_folder() / name;
    fs::copy_file(from, to);
    return to.generic_string();
  };
  // A one-second clip with sound, and the demo character's two-second idle.
  const std::string a = keep(fs::path(MEDIA_DATA) / "clip-200x400-sound.mp4", "a.mp4");
  const std::string b = keep(fs::path(DEMO_CLIPS) / "idle-200.mp4", "b.mp4");

  TestClock clock;
  base::WakeCounter waker;
  player::PlayerSetup setup;
  setup.clock = &clock;
  setup.store = store;
  setup.width = side;
  setup.height = side;
  setup.wake = waker.hook();
  player::Player p(std::move(setup));
  p.load_delivery(two_loops(a, b));
  ASSERT_FALSE(p.load_error());
  p.begin();

  // Before each frame, every slot that decodes has made what it may ahead,
  // so each frame sees the same pictures whatever the machine's speed.
  const auto decoders_ahead = [&] {
    looking = true;
    const bool ahead = waker.wait_for(30000ms, [&] {
      for (int i = 0; i < 2; ++i) {
        const player::SlotView v = p.slot(i);
        const bool decoding = v.state == player::SlotView::State::opening ||
                              v.state == player::SlotView::State::ready;
        if (decoding && v.frames_waiting < 3 && !v.run_over) return false;
      }
      return true;
    });
    looking = false;
    return ahead;
  };

  struct Frame {
    std::size_t allocations = 0;  // besides frame buffers
    bool eventful = false;        // a clip shown, an input given, a slot opening
  };
  std::vector<Frame> frames;
  std::map<std::string, int> shown;
  std::size_t openings = 0;
  std::array<player::SlotView::State, 2> was{};
  constexpr int fps = 24;
  constexpr int total = 10 * fps;
  frames.reserve(total);
  frame_bytes = std::size_t{side} * side * 4;
  // Everything from here on counts, on every thread: the decoders' work
  // between two frames is counted in the second.
  counting = true;
  std::size_t before = allocations.load();
  std::size_t buffers_before = frame_buffers.load();
  for (int i = 0; i < total; ++i) {
    ASSERT_TRUE(decoders_ahead()) << "frame " << i;
    // Two seconds of a, then b, and so on: each change takes effect at the
    // end of the loop on screen.
    const bool give_input = i % (2 * fps) == 0 && i > 0;
    clock.set(100.0 + static_cast<double>(i) / fps);
    if (give_input) p.send(engine::SetInput{"behavior::b", (i / (2 * fps)) % 2 == 1, false});
    p.pump();
    p.advance_slots();
    const std::vector<player::PlayerReport> reports = p.take_reports();
    (void)p.take_redraw();
    looking = true;
    bool eventful = give_input || !reports.empty();
    for (const player::PlayerReport& r : reports) {
      if (const auto* s = std::get_if<player::ClipShown>(&r)) ++shown[s->name];
      EXPECT_FALSE(std::holds_alternative<player::Error>(r)) << "frame " << i;
    }
    for (int k = 0; k < 2; ++k) {
      const player::SlotView::State now = p.slot(k).state;
      if (now == player::SlotView::State::opening && was.at(k) != now) {
        ++openings;
        eventful = true;
      }
      was.at(k) = now;
    }
    // The decoders' work since the last frame counts in this one. A decoder
    // fills its pool of frame buffers as it first needs them, which may be
    // some frames into a clip: those are counted on their own, below.
    const std::size_t buffers = frame_buffers.load() - buffers_before;
    frames.push_back({allocations.load() - before - buffers, eventful});
    looking = false;
    before = allocations.load();
    buffers_before = frame_buffers.load();
  }
  counting = false;

  EXPECT_GE(shown["a"], 3);
  EXPECT_GE(shown["b"], 2);

  // Plain frames: nothing shown, given or opened on it or on the frame
  // before (the work a switch starts spills into the next frame).
  std::size_t plain = 0;
  std::string allocating;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].eventful || frames[i - 1].eventful) continue;
    ++plain;
    if (frames[i].allocations != 0) {
      allocating += " " + std::to_string(i) + ":" + std::to_string(frames[i].allocations);
    }
  }
  EXPECT_GT(plain, std::size_t{150});
  EXPECT_EQ(allocating, "") << "plain frames that allocated (index:count)";
  // Each decoder's pool: the picture on screen, three made ahead and one
  // being made; two slots.
  EXPECT_LE(peak_of_one_maker.load(), 5U) << "frame buffers of one slot alive at once";
  EXPECT_LE(peak_buffers.load(), 2 * 5U) << "frame buffers alive at once";
  std::cout << "frames: " << frames.size() << ", plain: " << plain << ", clips opened: " << openings
            << ", frame buffers made: " << frame_buffers.load() << ", at most "
            << peak_buffers.load() << " alive at once, " << peak_of_one_maker.load()
            << " of one slot\n";
}

}  // namespace
