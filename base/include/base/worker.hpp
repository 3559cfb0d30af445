// A worker thread that computes one result off its owner's thread: the
// release check, the keep job. The handle owns the thread: dropping it (or
// stop_and_join) asks the work to stop and waits for it, so no worker
// outlives its owner.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "base/channel.hpp"
#include "base/wake.hpp"

namespace base {

template <class T>
class Worker {
 public:
  Worker() = default;
  Worker(Worker&& other) noexcept = default;
  // Stops and joins the worker this handle held first.
  Worker& operator=(Worker&& other) noexcept {
    if (this != &other) {
      stop_and_join();
      thread_ = std::move(other.thread_);
      stop_ = std::move(other.stop_);
      finished_ = std::move(other.finished_);
      results_ = std::move(other.results_);
    }
    return *this;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { stop_and_join(); }

  // Runs `work(stop)` on a new thread; `stop` (a const std::atomic<bool>*)
  // turns true when the owner asks the work to end early. Its result arrives
  // once on results(); then finished() turns true and `wake` is called.
  template <class Work>
  static Worker start(Work work, WakeUp wake) {
    Worker worker;
    worker.stop_ = std::make_shared<std::atomic<bool>>(false);
    worker.finished_ = std::make_shared<std::atomic<bool>>(false);
    worker.results_ = Channel<T>::make();
    worker.thread_ =
        std::thread([work = std::move(work), stop = worker.stop_, finished = worker.finished_,
                     results = worker.results_, hook = std::move(wake)]() mutable {
          results->send(work(static_cast<const std::atomic<bool>*>(stop.get())));
          finished->store(true);
          base::wake(hook);
        });
    return worker;
  }

  // Empty for a default-constructed handle.
  const std::shared_ptr<Channel<T>>& results() const { return results_; }
  // The thread has finished (with its result sent, if it could send one).
  bool finished() const { return finished_ && finished_->load(); }
  // Asks the thread to stop without waiting for it.
  void request_stop() {
    if (stop_) stop_->store(true);
  }
  void stop_and_join() {
    request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::shared_ptr<Channel<T>> results_;
};

}  // namespace base
