// The kept store: the last completely downloaded release of the character
// and every media file it names, kept on disk so that the character plays
// offline. Files are written under a temporary name and renamed, so a crash
// never leaves a half-written file under its final name.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "player/http.hpp"

namespace player {

// ---- names ----------------------------------------------------------------

// The URL's path (host, query and fragment dropped), percent-decoded, as
// UTF-8 with invalid sequences replaced by U+FFFD.
std::string decoded_path(std::string_view url);
// hash of the decoded path + "." + extension (or "bin").
std::string file_name(std::string_view url);
// The last "/" segment of the decoded path, for error texts.
std::string display_name(std::string_view url);
// First 16 hex digits of the SHA-256 of the URL without its query.
std::string canvas_key(std::string_view canvas_url);
bool is_http_url(std::string_view url);  // "http://" or "https://", any case

// ---- folders, randomness, install id --------------------------------------

std::filesystem::path player_folder(const std::filesystem::path& base);
std::filesystem::path canvas_folder(const std::filesystem::path& base, std::string_view canvas_url);
std::filesystem::path files_folder(const std::filesystem::path& canvas_folder);

// The system's generator, else a hash of the time, process id and a counter.
void random_bytes(std::span<std::byte> out);
std::string random_hex16();  // 16 lowercase hexadecimal digits
bool well_formed_install_id(std::string_view text);
// Reads base/PondelPlayer/install-id or makes and keeps a new one.
std::string install_id(const std::filesystem::path& base);

// Temporary file in the same folder, flushed to disk, renamed over `path`.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

// ---- release.json and the delivery's files --------------------------------

struct KeptReleaseFile {
  std::string release_id;
  std::uint64_t number = 0;
  json::Value delivery;
};

std::optional<KeptReleaseFile> read_kept_release(const std::filesystem::path& canvas_folder);
std::string release_json_text(const json::Value& delivery, std::string_view release_id,
                              std::uint64_t number);

// Every media URL of the delivery's runtime graph, without duplicates, in
// the order they appear.
std::expected<std::vector<std::string>, std::string> delivery_files(const json::Value& delivery);

// The delivery with every http(s) URL of `urls` replaced by its kept path,
// serialized compactly with sorted keys.
std::string local_delivery(const std::filesystem::path& files_folder, const json::Value& delivery,
                           std::span<const std::string> urls);

bool is_kept(const std::filesystem::path& files_folder, std::string_view url);

// ---- the store ------------------------------------------------------------

// Shared by reference count between the loader threads and the keep job.
class KeptStore {
 public:
  KeptStore(std::filesystem::path canvas_folder, std::shared_ptr<const HttpClient> http);

  const std::filesystem::path& canvas_folder() const { return canvas_folder_; }
  const std::filesystem::path& files_folder() const { return files_folder_; }
  const HttpClient& http() const { return *http_; }

  // Waits while `target` is being downloaded by another thread, then marks it.
  void begin(const std::filesystem::path& target);
  void end(const std::filesystem::path& target);

 private:
  std::filesystem::path canvas_folder_;
  std::filesystem::path files_folder_;
  std::shared_ptr<const HttpClient> http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::filesystem::path> in_progress_;
};

struct KeptRelease {
  std::string release_id;
  std::uint64_t number = 0;
  std::string delivery_text;  // the local delivery
};

std::expected<std::filesystem::path, std::string> fetch_file(KeptStore& store,
                                                             std::string_view url);
// A media URL to a local file. Without a store nothing resolves; a reference
// that is not http(s) resolves only to a file directly inside the store's
// files folder, so a delivery can never open an arbitrary local file.
std::expected<std::filesystem::path, std::string> resolve(KeptStore* store, std::string_view url);

std::expected<KeptRelease, std::string> keep_release(KeptStore& store,
                                                     std::string_view delivery_text,
                                                     std::string_view release_id,
                                                     std::uint64_t number);
// The same for a delivery already read.
std::expected<KeptRelease, std::string> keep_parsed_release(KeptStore& store,
                                                            const json::Value& delivery,
                                                            std::string_view release_id,
                                                            std::uint64_t number);

// Start-up: removes from the files folder everything the kept release does
// not name (leftover .part files, older releases' files).
void prune_files(const std::filesystem::path& canvas_folder);
// Start-up: the kept release when every file it names is kept.
std::optional<KeptRelease> load_kept_release(const std::filesystem::path& canvas_folder);

}  // namespace player
