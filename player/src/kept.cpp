/*
 * Keeps a release's media in a local folder so that it can play from disk. keep_parsed_release
 * fetches the http files that are not yet kept and writes release.json only once they are in
 * place, so a failed download leaves the former release.json alone. Fetches of one target take
 * turns through begin and end, which share a set of claimed paths, while different targets can
 * download at the same time. A download goes into a randomly named .part file and gets its final
 * name by a rename.
 */
#include "player/kept.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8_path.hpp"
#include "net/file_download.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"

#ifndef PONDEL_MAX_MEDIA_BYTES
#error "PONDEL_MAX_MEDIA_BYTES comes from the build (player/CMakeLists.txt)"
#endif

namespace player {

namespace fs = std::filesystem;

const std::uint64_t max_media_bytes = PONDEL_MAX_MEDIA_BYTES;

namespace {

using Kind = ContentError::Kind;

std::unexpected<ContentError> failure(Kind kind, std::string text) {
  return std::unexpected(ContentError{kind, std::move(text)});
}

// The error_code overload makes a failed look-up count as "no such file" instead of throwing.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// files_folder_ is computed from the member canvas_folder_, because the parameter of nearly the
// same name has been moved from by then. The class must therefore declare canvas_folder_ before
// files_folder_.
KeptStore::KeptStore(fs::path canvas_folder, std::shared_ptr<const net::HttpClient> http,
                     std::uint64_t max_file_bytes)
    : canvas_folder_(std::move(canvas_folder)),
      files_folder_(player::files_folder(canvas_folder_)),
      http_(std::move(http)),
      max_file_bytes_(max_file_bytes) {
  prune_files(canvas_folder_);
}

// Blocks until nobody else holds this target, then claims it. Each begin needs an end with the
// same path, or later callers for that target wait forever.
void KeptStore::begin(const fs::path& target) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !in_progress_.contains(target); });
  in_progress_.insert(target);
}

void KeptStore::end(const fs::path& target) {
  {
    const std::lock_guard lock(mutex_);
    in_progress_.erase(target);
  }
  // Waiters for different targets share one condition variable, so all are woken: waking a single
  // one could pick a thread whose own target is still claimed.
  changed_.notify_all();
}

namespace {

std::expected<fs::path, ContentError> download(KeptStore& store, std::string_view url,
                                               const fs::path& target,
                                               const std::atomic<bool>* stop) {
  // A caller that had to wait in begin may find the file already fetched by the previous holder,
  // which saves a second download.
  if (regular_file(target)) return target;
  std::error_code ec;
  fs::create_directories(store.files_folder(), ec);
  if (ec) return failure(Kind::file_system, ec.message());

  const fs::path temp = store.files_folder() / (platform::random_hex16() + ".part");
  const std::string name = display_name(url);
  net::FileDownload sink(temp, {store.max_file_bytes()});
  net::HttpRequest request;
  request.url = url;
  request.stop = stop;
  const net::HttpOutcome outcome = store.http().get(request, sink);

  auto fail = [&](Kind kind, std::string text) -> std::expected<fs::path, ContentError> {
    sink.discard();
    return failure(kind, std::move(text));
  };
  const auto incomplete = [&](long status) {
    return name + " arrived incomplete (" + std::to_string(status) + ")";
  };
  using Refusal = net::FileDownload::Refusal;
  // The order of these checks decides which error is reported. Local file trouble comes before the
  // transfer's outcome, so a disk that cannot be written gives file_system even when the transfer
  // ended with an error too.
  if (sink.refusal() == Refusal::cannot_create || sink.refusal() == Refusal::cannot_write) {
    return fail(Kind::file_system, sink.file_error());
  }
  if (!outcome.head) {
    return fail(Kind::network, name + " cannot be downloaded: " + outcome.error.value_or(""));
  }
  const net::HttpHead& head = *outcome.head;
  // The status is tested before the size limit, so an overlong error page counts as http_status
  // and not as bad_delivery.
  if (head.status < 200 || head.status > 299)
    return fail(Kind::http_status, incomplete(head.status));
  if (sink.refusal() == Refusal::too_long) {
    return fail(Kind::bad_delivery,
                name + " gave more than " + std::to_string(store.max_file_bytes()) + " bytes");
  }
  if (outcome.error) return fail(Kind::network, name + " arrived incomplete: " + *outcome.error);
  if (auto finished = sink.finish(); !finished) {
    return fail(Kind::file_system, std::move(finished.error()));
  }
  // An empty body is refused even with a 2xx status. When a length was announced it must match
  // exactly: 1000 announced and 900 received is incomplete.
  if (sink.received() == 0 || (head.content_length && *head.content_length != sink.received())) {
    return fail(Kind::network, incomplete(head.status));
  }

  // begin guards the target within one KeptStore object only. If the file has appeared by another
  // way during the transfer, it is used and the fresh copy is dropped.
  if (regular_file(target)) {
    remove_quietly(temp);
    return target;
  }
  if (auto r = platform::rename_with_retries(temp, target); !r) {
    remove_quietly(temp);
    // A failed rename still counts as success when the target exists by now, since the caller only
    // needs the file to be there.
    if (regular_file(target)) return target;
    return failure(Kind::file_system, std::move(r.error()));
  }
  return target;
}

// The file `candidate` names when it lies directly inside `folder` (links
// and ".." resolved first).
std::optional<fs::path> inside(const fs::path& folder, const fs::path& candidate) {
  std::error_code ec;
  // A relative path is refused, as its meaning would depend on the process's current directory.
  if (!candidate.is_absolute()) return std::nullopt;
  const fs::path real = fs::weakly_canonical(candidate, ec);
  if (ec) return std::nullopt;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  if (real.parent_path() != real_folder) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return candidate;
}

}  // namespace

// The target path is both the claim key and the final file. Two URLs that differ only in their
// query therefore take turns and share one file.
std::expected<fs::path, ContentError> fetch_file(KeptStore& store, std::string_view url,
                                                 const std::atomic<bool>* stop) {
  const fs::path target = store.files_folder() / file_name(url);
  store.begin(target);
  auto result = download(store, url, target, stop);
  store.end(target);
  return result;
}

// Turns a URL into a local path. An http URL gives the kept file, fetched first if need be; other
// text is taken as a path and must name a file directly inside the files folder. A null store
// gives an error for every URL.
std::expected<fs::path, ContentError> resolve(KeptStore* store, std::string_view url,
                                              const std::atomic<bool>* stop) {
  if (store == nullptr) return failure(Kind::file_system, "no local file for " + std::string(url));
  if (is_http_url(url)) {
    const fs::path target = store->files_folder() / file_name(url);
    // download puts a file under this name by renaming a finished one, so it can be returned
    // without claiming the target first.
    if (regular_file(target)) return target;
    return fetch_file(*store, url, stop);
  }
  std::string_view path = url;
  if (path.starts_with("file://")) path.remove_prefix(7);
  if (auto found = inside(store->files_folder(), base::path_from_utf8(path))) return *found;
  return failure(Kind::file_system, std::string(url) + " is not there");
}

std::expected<KeptRelease, ContentError> keep_release(KeptStore& store,
                                                      std::string_view delivery_text,
                                                      std::string_view release_id,
                                                      std::uint64_t number,
                                                      const std::atomic<bool>* stop) {
  auto delivery = json::parse(delivery_text);
  if (!delivery) return failure(Kind::bad_delivery, std::move(delivery.error().message));
  return keep_parsed_release(store, *delivery, release_id, number, stop);
}

std::expected<KeptRelease, ContentError> keep_parsed_release(KeptStore& store,
                                                             const json::Value& delivery,
                                                             std::string_view release_id,
                                                             std::uint64_t number,
                                                             const std::atomic<bool>* stop) {
  auto urls = delivery_files(delivery);
  if (!urls) return std::unexpected(std::move(urls.error()));

  std::vector<std::pair<std::string, std::string>> remote;  // decoded path, url
  for (const std::string& url : *urls) {
    if (is_http_url(url)) remote.emplace_back(decoded_path(url), url);
  }
  // Sorting makes the download order depend on the decoded paths and not on the order in the
  // delivery. The sort is stable, so URLs with equal paths keep their relative order.
  std::ranges::stable_sort(remote, {}, &std::pair<std::string, std::string>::first);
  for (const auto& [path, url] : remote) {
    // The flag is read between files here and also goes into each request, so a stop need not wait
    // for the next file. A null pointer means the work cannot be stopped.
    if (stop != nullptr && stop->load()) return failure(Kind::network, "the keeping was stopped");
    if (is_kept(store.files_folder(), url)) continue;
    if (auto kept = fetch_file(store, url, stop); !kept)
      return std::unexpected(std::move(kept.error()));
  }

  std::error_code ec;
  fs::create_directories(store.canvas_folder(), ec);
  if (ec) return failure(Kind::file_system, ec.message());
  // Files fetched before a failure stay in the folder, so a later attempt through the same store
  // does not have to download them again.
  if (auto w = platform::write_file_atomically(store.canvas_folder() / "release.json",
                                               release_json_text(delivery, release_id, number));
      !w) {
    return failure(Kind::file_system, std::move(w.error().text));
  }
  return KeptRelease{std::string(release_id), number,
                     local_delivery(store.files_folder(), delivery, *urls)};
}

}  // namespace player
