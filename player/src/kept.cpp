#include "player/kept.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/utf8_path.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "player/sha256.hpp"

namespace player {

namespace fs = std::filesystem;

// ---- folders, randomness, install id --------------------------------------

fs::path player_folder(const fs::path& base) {
  return platform::full_path(base) / "PondelPlayer";
}

fs::path canvas_folder(const fs::path& base, std::string_view canvas_url) {
  return player_folder(base) / canvas_key(canvas_url);
}

fs::path files_folder(const fs::path& canvas_folder) {
  return canvas_folder / "files";
}

void random_bytes(std::span<std::byte> out) {
  if (platform::system_random_bytes(out)) return;
  // Without the system's generator: distinct per process and per call, which
  // is all temporary names and a fresh install id need.
  static std::atomic<std::uint64_t> counter{0};
  std::size_t done = 0;
  while (done < out.size()) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::string text =
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) +
        "-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++);
    const auto hash = sha256(text);
    const std::size_t n = std::min<std::size_t>(16, out.size() - done);
    for (std::size_t i = 0; i < n; ++i)
      out[done + i] = static_cast<std::byte>(hash[i]);
    done += n;
  }
}

namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

std::string to_hex(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    out.push_back(hex_digits[v >> 4]);
    out.push_back(hex_digits[v & 15]);
  }
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Five attempts, waiting 20, 40, 80 and 160 ms between them: on Windows a
// scanner or indexer may hold the target open for a moment.
std::expected<void, std::string> rename_with_retries(const fs::path& from, const fs::path& to) {
  std::chrono::milliseconds wait{20};
  for (int attempt = 1;; ++attempt) {
    auto renamed = platform::rename_replacing(from, to);
    if (renamed || attempt == 5) return renamed;
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

}  // namespace

std::string random_hex16() {
  std::array<std::byte, 8> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

bool well_formed_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::string install_id(const fs::path& base) {
  const fs::path folder = player_folder(base);
  const fs::path file = folder / "install-id";
  if (auto text = read_whole_file(file); text && well_formed_install_id(*text)) return *text;

  std::array<std::byte, 16> b{};
  random_bytes(b);
  b[6] = (b[6] & std::byte{0x0F}) | std::byte{0x40};
  b[8] = (b[8] & std::byte{0x3F}) | std::byte{0x80};
  const std::string hex = to_hex(b);
  std::string id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                   hex.substr(16, 4) + "-" + hex.substr(20);
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)write_file_atomically(file, id);  // an id that cannot be kept still serves this run
  return id;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
  const fs::path temp = path.parent_path() / (random_hex16() + ".part");
  auto file = platform::NewFile::create(temp);
  if (!file) return std::unexpected(std::move(file.error()));
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    file->close();
    remove_quietly(temp);
    return std::unexpected(std::move(error));
  };
  // cppcheck 2.10 takes `bytes` for install_id's local string after that call returned.
  // cppcheck-suppress invalidLifetime
  if (auto w = file->write(std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) {
    return fail(std::move(w.error()));
  }
  if (auto f = file->flush_to_disk(); !f) return fail(std::move(f.error()));
  file->close();
  if (auto r = rename_with_retries(temp, path); !r) return fail(std::move(r.error()));
  return {};
}

// ---- release.json and the delivery's files --------------------------------

std::optional<KeptReleaseFile> read_kept_release(const fs::path& canvas_folder) {
  const auto text = read_whole_file(canvas_folder / "release.json");
  if (!text) return std::nullopt;
  auto root = json::parse(*text);
  if (!root || !root->is_object()) return std::nullopt;
  const json::Value* delivery = root->find("delivery");
  const json::Value* release_id = root->find("release_id");
  const json::Value* number = root->find("number");
  if (delivery == nullptr || !delivery->is_object()) return std::nullopt;
  if (release_id == nullptr || !release_id->is_string()) return std::nullopt;
  const std::optional<std::uint64_t> n = number == nullptr ? std::nullopt : number->as_uint64();
  if (!n) return std::nullopt;
  return KeptReleaseFile{release_id->as_string(), *n, *delivery};
}

std::string release_json_text(const json::Value& delivery, std::string_view release_id,
                              std::uint64_t number) {
  // Written around the delivery, not from a copy of it; the keys in sorted order.
  const json::Value id(release_id);
  std::string text;
  text.reserve(json::compact_size(delivery, json::KeyOrder::sorted) +
               json::compact_size(id, json::KeyOrder::sorted) + 64);
  text += R"({"delivery":)";
  json::append_compact(text, delivery, json::KeyOrder::sorted);
  text += R"(,"number":)";
  text += std::to_string(number);
  text += R"(,"release_id":)";
  json::append_compact(text, id, json::KeyOrder::sorted);
  text += '}';
  return text;
}

namespace {

// Appends the string at `key` of `object` (absent or null: nothing).
std::expected<void, json::Error> add_url(const json::Object& object, std::string_view key,
                                         std::vector<std::string>& urls,
                                         std::unordered_set<std::string>& seen) {
  auto url = object.get_optional<std::string>(key);
  if (!url) return std::unexpected(std::move(url.error()));
  std::optional<std::string>& value = *url;
  if (value && seen.insert(*value).second) urls.push_back(std::move(*value));
  return {};
}

std::expected<std::vector<std::string>, json::Error> collect_files(const json::Value& delivery) {
  std::vector<std::string> urls;
  std::unordered_set<std::string> seen;
  auto root = json::Object::of(delivery);
  if (!root) return std::unexpected(root.error());
  auto graph_value = root->required("runtimeGraph");
  if (!graph_value) return std::unexpected(graph_value.error());
  auto graph = json::Object::of(**graph_value);
  if (!graph) return std::unexpected(graph.error());

#define PONDEL_TRY(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(r_.error())

  auto edges_value = graph->required("edges");
  if (!edges_value) return std::unexpected(edges_value.error());
  auto edges = json::read_array(**edges_value);
  if (!edges) return std::unexpected(edges.error());
  for (const json::Value& edge_value : *edges) {
    auto edge = json::Object::of(edge_value);
    if (!edge) return std::unexpected(edge.error());
    if (const json::Value* videos_value = edge->find("videos")) {
      auto videos = json::Object::of(*videos_value);
      if (!videos) return std::unexpected(videos.error());
      PONDEL_TRY(add_url(*videos, "av1", urls, seen));
      if (const json::Value* variants_value = videos->find("variants")) {
        auto variants = json::Object::of(*variants_value);
        if (!variants) return std::unexpected(variants.error());
        for (const json::Member& m : variants_value->members()) {
          if (m.second.is_null()) continue;
          auto files = json::Object::of(m.second);
          if (!files) return std::unexpected(files.error());
          PONDEL_TRY(add_url(*files, "av1", urls, seen));
        }
      }
    }
    if (const json::Value* sound_value = edge->find("sound")) {
      auto sound = json::Object::of(*sound_value);
      if (!sound) return std::unexpected(sound.error());
      PONDEL_TRY(add_url(*sound, "url", urls, seen));
    }
  }
  auto nodes_value = graph->required("nodes");
  if (!nodes_value) return std::unexpected(nodes_value.error());
  auto nodes = json::read_array(**nodes_value);
  if (!nodes) return std::unexpected(nodes.error());
  for (const json::Value& node_value : *nodes) {
    auto node = json::Object::of(node_value);
    if (!node) return std::unexpected(node.error());
    PONDEL_TRY(add_url(*node, "transparentThumbnailUrl", urls, seen));
  }
#undef PONDEL_TRY
  return urls;
}

// Lets the URL map be searched with a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

std::expected<std::vector<std::string>, std::string> delivery_files(const json::Value& delivery) {
  auto files = collect_files(delivery);
  if (!files) return std::unexpected(std::move(files.error().message));
  return std::move(*files);
}

std::string local_delivery(const fs::path& files_folder, const json::Value& delivery,
                           std::span<const std::string> urls) {
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> map;
  for (const std::string& url : urls) {
    if (is_http_url(url)) map.emplace(url, base::utf8_from_path(files_folder / file_name(url)));
  }
  if (!delivery.is_object()) return json::write_compact(delivery, json::KeyOrder::sorted);
  // Written with the paths in place of the URLs rather than from a changed
  // copy, so that a large delivery is never held twice.
  const json::Replace replace = [&](std::string_view s) -> std::optional<std::string_view> {
    const auto it = map.find(s);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
  std::vector<const json::Member*> members;
  for (const json::Member& m : delivery.members())
    members.push_back(&m);
  std::ranges::sort(members, {}, [](const json::Member* m) { return m->first.view(); });
  const auto replace_in = [&](const json::Member* m) {
    return m->first == "runtimeGraph" ? &replace : nullptr;
  };
  std::size_t size = 2;
  for (const json::Member* m : members) {
    size += json::compact_size(json::Value(m->first.view()), json::KeyOrder::sorted) + 2 +
            json::compact_size(m->second, json::KeyOrder::sorted, replace_in(m));
  }
  std::string text;
  text.reserve(size);
  text += '{';
  for (const json::Member* m : members) {
    if (text.size() > 1) text += ',';
    json::append_compact(text, json::Value(m->first.view()), json::KeyOrder::sorted);
    text += ':';
    json::append_compact(text, m->second, json::KeyOrder::sorted, replace_in(m));
  }
  text += '}';
  return text;
}

bool is_kept(const fs::path& files_folder, std::string_view url) {
  return file_exists(files_folder / file_name(url));
}

// ---- the store ------------------------------------------------------------

KeptStore::KeptStore(fs::path canvas_folder, std::shared_ptr<const HttpClient> http)
    : canvas_folder_(std::move(canvas_folder)),
      files_folder_(player::files_folder(canvas_folder_)),
      http_(std::move(http)) {}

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
  changed_.notify_all();
}

namespace {

constexpr std::size_t copy_block = std::size_t{64} * 1024;

// Writes the body into the temporary file as it arrives.
class FileSink final : public HttpSink {
 public:
  explicit FileSink(fs::path temp) : temp_(std::move(temp)) { buffer_.reserve(copy_block); }

  bool on_head(const HttpHead& head) override {
    head_ = head;
    if (head.status < 200 || head.status > 299) return false;
    auto file = platform::NewFile::create(temp_);
    if (!file) {
      error_ = std::move(file.error());
      return false;
    }
    file_ = std::move(*file);
    return true;
  }

  bool on_body(std::span<const std::byte> bytes) override {
    count_ += bytes.size();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return buffer_.size() < copy_block || flush_buffer();
  }

  bool flush_buffer() {
    if (buffer_.empty() || !file_) return true;
    auto w = file_->write(buffer_);
    buffer_.clear();
    if (!w) {
      error_ = std::move(w.error());
      return false;
    }
    return true;
  }

  std::optional<platform::NewFile>& file() { return file_; }
  const std::optional<HttpHead>& head() const { return head_; }
  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t count() const { return count_; }

 private:
  fs::path temp_;
  std::optional<platform::NewFile> file_;
  std::optional<HttpHead> head_;
  std::optional<std::string> error_;
  std::vector<std::byte> buffer_;
  std::uint64_t count_ = 0;
};

std::expected<fs::path, std::string> download(KeptStore& store, std::string_view url,
                                              const fs::path& target) {
  if (file_exists(target)) return target;
  std::error_code ec;
  fs::create_directories(store.files_folder(), ec);
  if (ec) return std::unexpected(ec.message());

  const fs::path temp = store.files_folder() / (random_hex16() + ".part");
  const std::string name = display_name(url);
  FileSink sink(temp);
  const HttpOutcome outcome = store.http().get(HttpRequest{std::string(url), {}, {}}, sink);

  auto fail = [&](std::string error) -> std::expected<fs::path, std::string> {
    if (sink.file()) sink.file()->close();
    remove_quietly(temp);
    return std::unexpected(std::move(error));
  };
  const auto incomplete = [&](long status) {
    return name + " arrived incomplete (" + std::to_string(status) + ")";
  };
  if (const std::optional<std::string>& error = sink.error()) return fail(*error);
  if (!outcome.head) return fail(name + " cannot be downloaded: " + outcome.error.value_or(""));
  const HttpHead& head = *outcome.head;
  if (head.status < 200 || head.status > 299) return fail(incomplete(head.status));
  if (outcome.error) return fail(name + " arrived incomplete: " + *outcome.error);
  if (!sink.flush_buffer()) return fail(sink.error().value_or("the file cannot be written"));
  if (sink.count() == 0 || (head.content_length && *head.content_length != sink.count())) {
    return fail(incomplete(head.status));
  }
  std::optional<platform::NewFile>& file = sink.file();
  if (!file) return fail(incomplete(head.status));
  if (auto f = file->flush_to_disk(); !f) return fail(std::move(f.error()));
  file->close();

  if (file_exists(target)) {
    remove_quietly(temp);
    return target;
  }
  if (auto r = rename_with_retries(temp, target); !r) {
    remove_quietly(temp);
    if (file_exists(target)) return target;
    return std::unexpected(std::move(r.error()));
  }
  return target;
}

}  // namespace

std::expected<fs::path, std::string> fetch_file(KeptStore& store, std::string_view url) {
  const fs::path target = store.files_folder() / file_name(url);
  store.begin(target);
  auto result = download(store, url, target);
  store.end(target);
  return result;
}

namespace {

// The file `candidate` names when it lies directly inside `folder` (links
// and ".." resolved first).
std::optional<fs::path> inside(const fs::path& folder, const fs::path& candidate) {
  std::error_code ec;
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

std::expected<fs::path, std::string> resolve(KeptStore* store, std::string_view url) {
  if (store == nullptr) return std::unexpected("no local file for " + std::string(url));
  if (is_http_url(url)) {
    const fs::path target = store->files_folder() / file_name(url);
    if (file_exists(target)) return target;
    return fetch_file(*store, url);
  }
  std::string_view path = url;
  if (path.starts_with("file://")) path.remove_prefix(7);
  if (auto found = inside(store->files_folder(), base::path_from_utf8(path))) return *found;
  return std::unexpected(std::string(url) + " is not there");
}

std::expected<KeptRelease, std::string> keep_release(KeptStore& store,
                                                     std::string_view delivery_text,
                                                     std::string_view release_id,
                                                     std::uint64_t number) {
  auto delivery = json::parse(delivery_text);
  if (!delivery) return std::unexpected(std::move(delivery.error().message));
  return keep_parsed_release(store, *delivery, release_id, number);
}

std::expected<KeptRelease, std::string> keep_parsed_release(KeptStore& store,
                                                            const json::Value& delivery,
                                                            std::string_view release_id,
                                                            std::uint64_t number) {
  auto urls = delivery_files(delivery);
  if (!urls) return std::unexpected(std::move(urls.error()));

  std::vector<std::pair<std::string, std::string>> remote;  // decoded path, url
  for (const std::string& url : *urls) {
    if (is_http_url(url)) remote.emplace_back(decoded_path(url), url);
  }
  std::ranges::stable_sort(remote, {}, &std::pair<std::string, std::string>::first);
  for (const auto& [path, url] : remote) {
    if (is_kept(store.files_folder(), url)) continue;
    if (auto kept = fetch_file(store, url); !kept) return std::unexpected(std::move(kept.error()));
  }

  std::error_code ec;
  fs::create_directories(store.canvas_folder(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto w = write_file_atomically(store.canvas_folder() / "release.json",
                                     release_json_text(delivery, release_id, number));
      !w) {
    return std::unexpected(std::move(w.error()));
  }
  return KeptRelease{std::string(release_id), number,
                     local_delivery(store.files_folder(), delivery, *urls)};
}

void prune_files(const fs::path& canvas_folder) {
  const auto kept = read_kept_release(canvas_folder);
  if (!kept) return;
  const auto urls = delivery_files(kept->delivery);
  if (!urls || urls->empty()) return;
  std::unordered_set<std::string> names;
  for (const std::string& url : *urls)
    names.insert(file_name(url));

  std::error_code ec;
  fs::directory_iterator it(files_folder(canvas_folder), ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : it) {
    if (!names.contains(base::utf8_from_path(entry.path().filename())))
      doomed.push_back(entry.path());
  }
  for (const fs::path& path : doomed)
    fs::remove_all(path, ec);
}

std::optional<KeptRelease> load_kept_release(const fs::path& canvas_folder) {
  auto kept = read_kept_release(canvas_folder);
  if (!kept) return std::nullopt;
  auto urls = delivery_files(kept->delivery);
  if (!urls) return std::nullopt;
  const fs::path files = files_folder(canvas_folder);
  for (const std::string& url : *urls) {
    if (is_http_url(url) && !is_kept(files, url)) return std::nullopt;
  }
  return KeptRelease{std::move(kept->release_id), kept->number,
                     local_delivery(files, kept->delivery, *urls)};
}

}  // namespace player
