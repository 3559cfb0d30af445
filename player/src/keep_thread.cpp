/*
 * Runs keep_release on a named worker thread. The lambda owns a share of the store and its own
 * texts, so they outlive the caller's, and it hands the thread's stop flag on to the downloads.
 */
#include "player/keep_thread.hpp"

#include <utility>

#include "platform/thread.hpp"

namespace player {

KeepThread start_keep(std::shared_ptr<KeptStore> store, std::string delivery_text,
                      std::string release_id, std::uint64_t number, base::WakeUp wake) {
  return KeepThread::start(
      [store = std::move(store), text = std::move(delivery_text), id = std::move(release_id),
       number](const std::atomic<bool>* stop) {
        platform::set_current_thread_name("pondel-keep");
        return keep_release(*store, text, id, number, stop);
      },
      std::move(wake));
}

}  // namespace player
