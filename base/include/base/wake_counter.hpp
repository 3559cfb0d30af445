// A wake-up hook that counts its calls, for an owner loop that sleeps until
// a worker hands something over instead of polling: pondel-tool's play loop,
// the rigs of tests and benchmarks. A hand-over without a wake-up shows as a
// sleep that runs to its limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/wake.hpp"

namespace base {

class WakeCounter {
 public:
  WakeCounter() = default;
  WakeCounter(const WakeCounter&) = delete;
  WakeCounter& operator=(const WakeCounter&) = delete;

  // The hook to give the workers; the counter must outlive every copy.
  WakeUp hook() {
    return [this, alive = alive_] {
      {
        const std::lock_guard lock(mutex_);
        calls_.fetch_add(1);
      }
      changed_.notify_all();
    };
  }

  // Safe to read anywhere, also in a wait_for condition.
  std::uint64_t calls() const { return calls_.load(); }

  // Sleeps until a call after the first `seen`, at most `limit`; whether one came.
  template <class Rep, class Period>
  bool wait_past(std::uint64_t seen, std::chrono::duration<Rep, Period> limit) {
    return wait_for(limit, [&] { return calls_.load() != seen; });
  }

  // Sleeps until `done()` holds, testing it at each call, at most `limit`;
  // whether it holds. `done` runs under the counter's lock and must not call
  // the hook.
  template <class Rep, class Period, class Done>
  bool wait_for(std::chrono::duration<Rep, Period> limit, Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }

  // Copies of the hook that someone still holds.
  long hooks_held() const { return alive_.use_count() - 1; }

 private:
  std::shared_ptr<int> alive_ = std::make_shared<int>();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> calls_ = 0;
};

}  // namespace base
