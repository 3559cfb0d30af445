// The file loader: two threads that turn media URLs into kept local files
// and load sound files, for the player's requests. Replies may come back in
// another order than the requests; the id pairs them. After each reply the
// thread calls the wake-up hook, so the player's loop can sleep until then.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/channel.hpp"
#include "base/wake.hpp"
#include "platform/thread.hpp"
#include "player/error.hpp"
#include "player/kept.hpp"

namespace player {

enum class LoaderKind : std::uint8_t { Resolve = 0, LoadSound = 1 };

struct LoaderRequest {
  LoaderKind kind = LoaderKind::Resolve;
  std::uint64_t id = 0;
  std::string url;  // as the delivery gives it
};

// `Sound` is the decoded sound the player gets (the media library's buffer).
template <class Sound>
struct LoaderReply {
  LoaderKind kind = LoaderKind::Resolve;
  std::uint64_t id = 0;
  std::optional<ContentError> error;  // set on failure
  std::filesystem::path path;         // Resolve
  std::optional<Sound> sound;         // LoadSound
};

// Reads and decodes one local sound file.
template <class Sound>
using SoundDecoder =
    std::function<std::expected<Sound, ContentError>(const std::filesystem::path&)>;

// Owns the two loader threads; closing the request queue ends them, and the
// destructor does so and waits for them.
class FileLoader {
 public:
  FileLoader() = default;
  // The moved-from loader must not close the queue it handed over.
  FileLoader(FileLoader&& other) noexcept
      : close_(std::exchange(other.close_, nullptr)),
        abort_(std::move(other.abort_)),
        threads_(std::move(other.threads_)) {}
  // Stops this loader's threads first: a running std::thread cannot be
  // overwritten.
  FileLoader& operator=(FileLoader&& other) noexcept {
    if (this != &other) {
      stop();
      close_ = std::exchange(other.close_, nullptr);
      abort_ = std::move(other.abort_);
      threads_ = std::move(other.threads_);
    }
    return *this;
  }
  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;
  ~FileLoader() { stop(); }

  // Closes the queue and waits for the threads: what was queued is still
  // answered.
  void stop() {
    if (close_) close_();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // The same, but the downloads in flight and those still queued end at
  // once with a failure, so the threads are joined within a fraction of a
  // second.
  void abort() {
    if (abort_) abort_->store(true);
    stop();
  }

  template <class Sound>
  friend FileLoader start_file_loader(const std::shared_ptr<base::Channel<LoaderRequest>>& requests,
                                      std::shared_ptr<base::Channel<LoaderReply<Sound>>> replies,
                                      const std::shared_ptr<KeptStore>& store,
                                      SoundDecoder<Sound> decode, const base::WakeUp& wake);

 private:
  std::function<void()> close_;
  std::shared_ptr<std::atomic<bool>> abort_;
  std::array<std::thread, 2> threads_;
};

template <class Sound>
LoaderReply<Sound> serve(const LoaderRequest& request, KeptStore* store,
                         const SoundDecoder<Sound>& decode,
                         const std::atomic<bool>* stop = nullptr) {
  LoaderReply<Sound> reply;
  reply.kind = request.kind;
  reply.id = request.id;
  auto path = resolve(store, request.url, stop);
  if (!path) {
    reply.error = std::move(path.error());
    return reply;
  }
  reply.path = *path;
  if (request.kind == LoaderKind::LoadSound) {
    auto sound = decode(*path);
    if (sound) {
      reply.sound = std::move(*sound);
    } else {
      reply.error = std::move(sound.error());
    }
  }
  return reply;
}

// Starts "pondel-files-0" and "pondel-files-1" on one request queue and one
// reply channel. `store` may be null: then nothing resolves. `wake` is called
// on a loader thread after each reply (see base/wake.hpp).
template <class Sound>
FileLoader start_file_loader(const std::shared_ptr<base::Channel<LoaderRequest>>& requests,
                             std::shared_ptr<base::Channel<LoaderReply<Sound>>> replies,
                             const std::shared_ptr<KeptStore>& store, SoundDecoder<Sound> decode,
                             const base::WakeUp& wake) {
  FileLoader loader;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  loader.abort_ = stop;
  loader.close_ = [requests] { requests->close(); };
  for (int i = 0; i < 2; ++i) {
    loader.threads_[i] = std::thread([i, requests, replies, store, decode, wake, stop] {
      platform::set_current_thread_name("pondel-files-" + std::to_string(i));
      while (std::optional<LoaderRequest> request = requests->receive()) {
        if (replies->send(serve<Sound>(*request, store.get(), decode, stop.get())))
          base::wake(wake);
      }
    });
  }
  return loader;
}

}  // namespace player
