/*
 * Runs a thread that polls the deadline in the shared RescueState and reports one stall once the
 * clock has passed it. run() hands watch() its previous and current clock readings, so a long gap
 * between them first moves the deadline out and only then is it judged.
 */
#include "shell/watchdog.hpp"

#include <limits>
#include <utility>

#include "platform/thread.hpp"
#include "shell/crash.hpp"

namespace shell {

WatchVerdict watch(RescueState& state, std::uint64_t last_ms, std::uint64_t now_ms) {
  // The first test keeps the unsigned subtraction from wrapping when the clock went back.
  if (now_ms > last_ms && now_ms - last_ms > watchdog_gap_ms) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates, since a wrapped sum would give a tiny deadline.
    const std::uint64_t pushed =
        now_ms > max - heartbeat_allowance_ms ? max : now_ms + heartbeat_allowance_ms;
    std::uint64_t deadline = state.deadline_ms.load();
    // A failed exchange reloads `deadline`: the main thread may have moved it
    // (or switched it off) meanwhile, and its value then stands.
    while (deadline != 0 && deadline < pushed &&
           !state.deadline_ms.compare_exchange_weak(deadline, pushed)) {
    }
  }
  const std::uint64_t deadline = state.deadline_ms.load();
  return {deadline != 0 && deadline < now_ms && !state.quitting.load(), deadline};
}

Failure stall_failure(std::uint8_t phase, std::uint64_t now_ms, std::uint64_t deadline_ms) {
  const std::uint64_t late = now_ms > deadline_ms ? now_ms - deadline_ms : 0;
  return {"stuck", stall_at(phase), "main",
          "no turn for " + std::to_string(late / 1000 + heartbeat_allowance_ms / 1000) + " s"};
}

// run() uses the other members, so thread_ must be declared last in the class: declaration order,
// not this list, decides initialisation.
Watchdog::Watchdog(RescueState& state, Clock now_ms, OnStall on_stall,
                   std::chrono::milliseconds interval)
    : state_(state),
      now_ms_(std::move(now_ms)),
      on_stall_(std::move(on_stall)),
      interval_(interval),
      thread_([this] { run(); }) {}

Watchdog::~Watchdog() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, or the thread could miss the wake-up between testing stop_ and
    // sleeping.
    stop_ = true;
  }
  stop_changed_.notify_all();
  thread_.join();
}

void Watchdog::run() {
  platform::set_current_thread_name("watch");
  std::uint64_t last = now_ms_();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stop_changed_.wait_for(lock, interval_, [&] { return stop_; })) return;
    }
    const std::uint64_t now = now_ms_();
    const WatchVerdict verdict = watch(state_, last, now);
    if (verdict.stalled) {
      // Called without the lock held.
      on_stall_(stall_failure(state_.phase.load(), now, verdict.deadline_ms));
      return;
    }
    last = now;
  }
}

}  // namespace shell
