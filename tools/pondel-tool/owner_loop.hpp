// The owner loop of a tool that plays: the wake-up hook it sleeps on
// (workers call it after each hand-over; the loop waits until it was called
// or its time is up) and how long it may sleep.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/wake.hpp"
#include "player/player.hpp"
#include "shell/frame_delay.hpp"

namespace tool {

class Waker {
 public:
  base::WakeUp hook() {
    return [this] {
      {
        const std::lock_guard lock(mutex_);
        ++calls_;
      }
      changed_.notify_all();
    };
  }
  std::uint64_t calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  void wait(std::uint64_t seen, double seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)),
                      [&] { return calls_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t calls_ = 0;
};

// How long the loop may sleep when no worker wakes it: the app's frame
// delay (one 120th of a second while a slot is on screen or a file is
// awaited, a twentieth while a still stands), never past the next input.
inline double sleep_for(const player::Player& p, std::optional<std::uint64_t> next_input_ms) {
  // Without a pointer controller the frame delay reads no time.
  double wait = shell::frame_delay(0.0, shell::pace_of(p, true), true, std::nullopt);
  if (next_input_ms) {
    const std::uint64_t now_ms = p.now_ms();
    const std::uint64_t due = *next_input_ms;
    wait = std::min(wait, static_cast<double>(due > now_ms ? due - now_ms : 0) / 1000.0);
  }
  return wait;
}

}  // namespace tool
