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

// How long the loop may sleep when no worker wakes it: as the app's tick,
// one 120th of a second while a clip plays, a twentieth while a still
// stands, else half a second; never past the next engine timer or input.
inline double sleep_for(player::Player& p, std::optional<std::uint64_t> next_input_ms) {
  double wait = 0.5;
  if (p.current_slot()) {
    if (p.playing()) wait = 1.0 / 120.0;
  } else if (p.picture() != nullptr) {
    wait = 0.05;
  }
  const std::uint64_t now_ms = p.now_ms();
  for (const auto due : {p.engine_deadline(), next_input_ms}) {
    if (due) wait = std::min(wait, static_cast<double>(*due > now_ms ? *due - now_ms : 0) / 1000.0);
  }
  return wait;
}

}  // namespace tool
