// The kept store: the media files of the character's releases, downloaded
// once and kept on disk so that the character plays offline. A download goes
// to a temporary name and is renamed when complete, so a crash never leaves
// a half-written file under its final name.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "net/http.hpp"
#include "player/error.hpp"
#include "player/release.hpp"

namespace player {

// The largest media file the store keeps (the build setting
// PONDEL_MAX_MEDIA_BYTES): a bound on what a server can make it write.
extern const std::uint64_t max_media_bytes;

// Shared by reference count between the loader threads and the keep job.
class KeptStore {
 public:
  // Opening prunes the files folder against the kept release first, so a
  // download that a crash or a kill left behind goes at the next start.
  // `http` may be null when nothing is to be downloaded.
  KeptStore(std::filesystem::path canvas_folder, std::shared_ptr<const net::HttpClient> http,
            std::uint64_t max_file_bytes = max_media_bytes);

  const std::filesystem::path& canvas_folder() const { return canvas_folder_; }
  const std::filesystem::path& files_folder() const { return files_folder_; }
  const net::HttpClient& http() const { return *http_; }
  std::uint64_t max_file_bytes() const { return max_file_bytes_; }

  // Waits while `target` is being downloaded by another thread, then marks it.
  void begin(const std::filesystem::path& target);
  void end(const std::filesystem::path& target);

 private:
  std::filesystem::path canvas_folder_;
  std::filesystem::path files_folder_;
  std::shared_ptr<const net::HttpClient> http_;
  std::uint64_t max_file_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::filesystem::path> in_progress_;
};

// Downloads `url` into the files folder unless another thread or process
// kept it meanwhile. Setting `stop` from another thread ends the download
// early with a network failure.
std::expected<std::filesystem::path, ContentError> fetch_file(
    KeptStore& store, std::string_view url, const std::atomic<bool>* stop = nullptr);
// A media URL to a local regular file. Without a store nothing resolves; a
// reference that is not http(s) resolves only to a file directly inside the
// store's files folder, so a delivery can never open an arbitrary local file.
// `stop` as for fetch_file.
std::expected<std::filesystem::path, ContentError> resolve(KeptStore* store, std::string_view url,
                                                           const std::atomic<bool>* stop = nullptr);

// The keep job: every file of the delivery, then release.json. A `stop`
// seen ends it with the files kept so far and release.json untouched.
std::expected<KeptRelease, ContentError> keep_release(KeptStore& store,
                                                      std::string_view delivery_text,
                                                      std::string_view release_id,
                                                      std::uint64_t number,
                                                      const std::atomic<bool>* stop = nullptr);
// The same for a delivery already read.
std::expected<KeptRelease, ContentError> keep_parsed_release(
    KeptStore& store, const json::Value& delivery, std::string_view release_id,
    std::uint64_t number, const std::atomic<bool>* stop = nullptr);

}  // namespace player
