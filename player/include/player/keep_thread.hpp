// The keep job's thread "pondel-keep": downloads a whole release into the
// kept store, then records it, off the player's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "base/wake.hpp"
#include "player/error.hpp"
#include "player/kept.hpp"
#include "player/release.hpp"

namespace player {

using KeepResult = std::expected<KeptRelease, ContentError>;

// The result arrives once on results(), and the thread then calls the
// wake-up hook. Dropping the handle (or stop_and_join) stops a download in
// flight within a fraction of a second and waits for the thread, so no job
// outlives its owner; the job then ends with a failure and leaves the kept
// release as it was.
class KeepThread {
 public:
  KeepThread() = default;
  KeepThread(KeepThread&& other) noexcept = default;
  KeepThread& operator=(KeepThread&& other) noexcept;
  KeepThread(const KeepThread&) = delete;
  KeepThread& operator=(const KeepThread&) = delete;
  ~KeepThread() { stop_and_join(); }

  // Empty for a default-constructed handle.
  const std::shared_ptr<base::Channel<KeepResult>>& results() const { return results_; }
  // The thread has finished (with its result sent, if it could send one).
  bool finished() const { return finished_ && finished_->load(); }
  // Asks the thread to stop without waiting for it.
  void request_stop() {
    if (stop_) stop_->store(true);
  }
  void stop_and_join();

  friend KeepThread start_keep(std::shared_ptr<KeptStore> store, std::string delivery_text,
                               std::string release_id, std::uint64_t number, base::WakeUp wake);

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::shared_ptr<base::Channel<KeepResult>> results_;
};

KeepThread start_keep(std::shared_ptr<KeptStore> store, std::string delivery_text,
                      std::string release_id, std::uint64_t number, base::WakeUp wake);

}  // namespace player
