/*
 * Reads a kept release from disk, lists the media its graph names and rewrites the delivery to
 * point at local copies. The URL list from delivery_files drives the rest: loading checks that
 * each web file is present, local_delivery swaps URLs for paths, and pruning deletes what the list
 * does not name. File names come from file_name on the URL throughout, so that mapping must stay
 * the same between saving, checking and pruning.
 */
#include "player/release.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/utf8_path.hpp"
#include "edge_media.hpp"
#include "platform/files.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"

namespace player {

namespace fs = std::filesystem;

// A missing file, bad JSON or a field of the wrong type all give nullopt. The delivery is copied
// out, so the result outlives the parsed document.
std::optional<KeptReleaseFile> read_kept_release(const fs::path& canvas_folder) {
  const auto text = platform::read_file(canvas_folder / "release.json");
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

// The three keys are written by hand, so their order here is what keeps the text sorted.
std::string release_json_text(const json::Value& delivery, std::string_view release_id,
                              std::uint64_t number) {
  // Written around the delivery, not from a copy of it; the keys in sorted order.
  const json::Value id(release_id);
  std::string text;
  // The fixed text takes 37 characters and a 64-bit number at most 20, so 64 extra bytes avoid a
  // second allocation.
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

// Keeps URLs in order of first appearance, skipping absent ones and repeats.
class UrlList {
 public:
  void add(std::optional<std::string> url) {
    if (url && seen_.insert(*url).second) urls_.push_back(std::move(*url));
  }
  // Empties the list but not the record of seen URLs, so call it once, at the end.
  std::vector<std::string> take() { return std::move(urls_); }

 private:
  std::vector<std::string> urls_;
  std::unordered_set<std::string> seen_;
};

// A missing key is an error, not an empty list. The span points into the delivery, which must
// outlive it.
std::expected<std::span<const json::Value>, json::Error> graph_list(const json::Object& graph,
                                                                    std::string_view key) {
  auto value = graph.required(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read_array(**value);
}

// Gathers clip files, their variants and sounds from the edges, then stills from the nodes. The
// first malformed entry ends the walk with its error, so a partial list is never returned.
std::expected<std::vector<std::string>, json::Error> collect_files(const json::Value& delivery) {
  auto root = json::Object::of(delivery);
  if (!root) return std::unexpected(root.error());
  auto graph_value = root->required("runtimeGraph");
  if (!graph_value) return std::unexpected(graph_value.error());
  auto graph = json::Object::of(**graph_value);
  if (!graph) return std::unexpected(graph.error());

  UrlList urls;
  auto edges = graph_list(*graph, "edges");
  if (!edges) return std::unexpected(std::move(edges.error()));
  for (const json::Value& edge : *edges) {
    auto media = read_edge_media(edge);
    if (!media) return std::unexpected(std::move(media.error()));
    EdgeMedia& m = *media;
    urls.add(std::move(m.file));
    for (auto& [size, url] : m.variants)
      urls.add(std::move(url));
    if (m.sound) urls.add(std::move(m.sound->url));
  }
  auto nodes = graph_list(*graph, "nodes");
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  for (const json::Value& node : *nodes) {
    auto still = read_node_still(node);
    if (!still) return std::unexpected(std::move(still.error()));
    urls.add(std::move(*still));
  }
  return urls.take();
}

// Lets the URL map be searched with a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

std::expected<std::vector<std::string>, ContentError> delivery_files(const json::Value& delivery) {
  auto files = collect_files(delivery);
  if (!files) {
    return std::unexpected(
        ContentError{ContentError::Kind::bad_delivery, std::move(files.error().message)});
  }
  return std::move(*files);
}

// The urls should be those delivery_files gave for this delivery. An http URL missing from them
// stays as it is in the text.
std::string local_delivery(const fs::path& files_folder, const json::Value& delivery,
                           std::span<const std::string> urls) {
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> map;
  for (const std::string& url : urls) {
    // References that are not http are left out of the map and so pass through unchanged.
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
  // Pointers are sorted instead of members, so the values are not copied.
  std::vector<const json::Member*> members;
  for (const json::Member& m : delivery.members())
    members.push_back(&m);
  std::ranges::sort(members, {}, [](const json::Member* m) { return m->first.view(); });
  const auto replace_in = [&](const json::Member* m) {
    // A URL that also appears outside the graph keeps its original text there.
    return m->first == "runtimeGraph" ? &replace : nullptr;
  };
  // Starts with the two braces, then adds key, value, colon and comma for each member. The last
  // has no comma, so {"a":1} reserves 8 for 7 characters.
  std::size_t size = 2;
  for (const json::Member* m : members) {
    size += json::compact_size(json::Value(m->first.view()), json::KeyOrder::sorted) + 2 +
            json::compact_size(m->second, json::KeyOrder::sorted, replace_in(m));
  }
  std::string text;
  text.reserve(size);
  text += '{';
  for (const json::Member* m : members) {
    // More than the opening brace means a member has already been written.
    if (text.size() > 1) text += ',';
    json::append_compact(text, json::Value(m->first.view()), json::KeyOrder::sorted);
    text += ':';
    json::append_compact(text, m->second, json::KeyOrder::sorted, replace_in(m));
  }
  text += '}';
  return text;
}

// Filesystem errors count as not kept. Only the presence of a regular file is tested, not its
// content.
bool is_kept(const fs::path& files_folder, std::string_view url) {
  std::error_code ec;
  return fs::is_regular_file(files_folder / file_name(url), ec);
}

void prune_files(const fs::path& canvas_folder) {
  const auto kept = read_kept_release(canvas_folder);
  if (!kept) return;
  const auto urls = delivery_files(kept->delivery);
  // With no readable release or no URLs, nothing is deleted, as an empty name set would doom the
  // whole folder.
  if (!urls || urls->empty()) return;
  std::unordered_set<std::string> names;
  for (const std::string& url : *urls)
    names.insert(file_name(url));

  std::error_code ec;
  fs::directory_iterator it(files_folder(canvas_folder), ec);
  if (ec) return;
  // Paths are collected first because deleting entries while iterating leaves it unspecified what
  // the iterator still visits.
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : it) {
    if (!names.contains(base::utf8_from_path(entry.path().filename())))
      doomed.push_back(entry.path());
  }
  for (const fs::path& path : doomed)
    fs::remove_all(path, ec);
}

// All or nothing: one missing web file rejects the release. A delivery that names no files passes.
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
