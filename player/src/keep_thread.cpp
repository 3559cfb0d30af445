#include "player/keep_thread.hpp"

#include <utility>

#include "platform/thread.hpp"

namespace player {

KeepThread& KeepThread::operator=(KeepThread&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    thread_ = std::move(other.thread_);
    stop_ = std::move(other.stop_);
    finished_ = std::move(other.finished_);
    results_ = std::move(other.results_);
  }
  return *this;
}

void KeepThread::stop_and_join() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

KeepThread start_keep(std::shared_ptr<KeptStore> store, std::string delivery_text,
                      std::string release_id, std::uint64_t number, base::WakeUp wake) {
  KeepThread keep;
  keep.stop_ = std::make_shared<std::atomic<bool>>(false);
  keep.finished_ = std::make_shared<std::atomic<bool>>(false);
  keep.results_ = base::Channel<KeepResult>::make();
  keep.thread_ =
      std::thread([store = std::move(store), text = std::move(delivery_text),
                   id = std::move(release_id), number, stop = keep.stop_, finished = keep.finished_,
                   results = keep.results_, wake = std::move(wake)] {
        platform::set_current_thread_name("pondel-keep");
        results->send(keep_release(*store, text, id, number, stop.get()));
        finished->store(true);
        base::wake(wake);
      });
  return keep;
}

}  // namespace player
