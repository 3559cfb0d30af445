// The watchdog: a thread that wakes every few seconds and calls the rescue
// when the main loop's heartbeat deadline has passed.
//
// A gap of more than 15 s between two wakes means the machine slept or the
// thread was starved, not that the loop stalled: the deadline is then pushed
// to 45 s after the wake (compare-and-swap, never moved backwards) before it
// is tested.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "shell/rescue.hpp"

namespace shell {

inline constexpr std::uint64_t watchdog_gap_ms = 15'000;

struct WatchVerdict {
  bool stalled = false;
  std::uint64_t deadline_ms = 0;  // as tested
};

// One wake at `now_ms` after the previous one at `last_ms`: stalled when the
// deadline is set, lies before now, and the quit sequence has not begun.
WatchVerdict watch(RescueState& state, std::uint64_t last_ms, std::uint64_t now_ms);

// What the rescue records for a stall found at `now_ms`: kind "stuck", the
// phase's label, thread "main", "no turn for N s" (N counts from the last
// heartbeat, which promised 45 s).
Failure stall_failure(std::uint8_t phase, std::uint64_t now_ms, std::uint64_t deadline_ms);

// The thread, named "watch". `now_ms` is the shell clock in ms; `on_stall`
// runs once on the watchdog's thread (rescue, then end the process), after
// which the thread stops watching. Destruction stops and joins it.
class Watchdog {
 public:
  using Clock = std::function<std::uint64_t()>;
  using OnStall = std::function<void(const Failure&)>;

  Watchdog(RescueState& state, Clock now_ms, OnStall on_stall,
           std::chrono::milliseconds interval = std::chrono::seconds(5));
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void run();

  RescueState& state_;
  Clock now_ms_;
  OnStall on_stall_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace shell
