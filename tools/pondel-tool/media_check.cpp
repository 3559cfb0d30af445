// pondel-tool check DELIVERY --media DIR: every file the delivery names,
// found in DIR by its kept name or by its path, opened with the player's own
// readers. One line for each clip, sound and still the player would refuse
// or play without sound.
#include "media_check.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8_path.hpp"
#include "media/decode.hpp"
#include "media/sound.hpp"
#include "media/still.hpp"
#include "platform/files.hpp"
#include "player/names.hpp"

namespace tool {
namespace {

namespace fs = std::filesystem;

enum class Verdict : std::uint8_t { plays, silent, refused };

struct Finding {
  Verdict verdict = Verdict::plays;
  std::string reason;
};

Finding refused(std::string reason) {
  return {Verdict::refused, std::move(reason)};
}

// DIR/<kept name> for a web URL, else DIR/<the URL's path> (a relative URL
// is its own path); never outside DIR.
std::optional<fs::path> find_file(const fs::path& dir, const std::string& url) {
  std::error_code ec;
  std::string path;
  if (player::is_http_url(url)) {
    const fs::path kept = dir / base::path_from_utf8(player::file_name(url));
    if (fs::is_regular_file(kept, ec)) return kept;
    path = player::decoded_path(url);
  } else {
    path = url.substr(0, url.find_first_of("?#"));
    if (path.starts_with("file://")) path.erase(0, 7);
  }
  while (path.starts_with('/'))
    path.erase(0, 1);
  const fs::path relative = base::path_from_utf8(path).lexically_normal();
  if (path.empty() || relative.is_absolute() || relative.has_root_name() ||
      (!relative.empty() && *relative.begin() == ".."))
    return std::nullopt;
  const fs::path named = dir / relative;
  if (fs::is_regular_file(named, ec)) return named;
  return std::nullopt;
}

// A clip as a slot opens it: the demuxer, the tracks the decoding thread
// wants, its first picture, and its sound as the slot will have it.
Finding check_clip(const fs::path& path, bool has_audio) {
  const auto bytes = platform::read_file(path);
  if (!bytes) return refused("cannot read the clip: " + bytes.error());
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                           bytes->size());
  const auto movie = media::parse_mp4(data);
  if (!movie) return refused(movie.error().display());
  const auto tracks = media::find_clip_tracks(*movie);
  if (!tracks) return refused(tracks.error());

  media::DecodeOptions options;
  options.threads = 1;
  media::ClipDecoder decoder = media::start_clip_decoding(path, 16, 16, options);
  if (!decoder.wait_frame(std::chrono::seconds(10)))
    return refused(decoder.status() == media::DecodeStatus::running
                       ? "its first picture took more than 10 s"
                       : "its first picture does not decode");

  if (!tracks->sound) {
    if (has_audio) return {Verdict::silent, "the file has no sound track"};
    return {};
  }
  const auto sound =
      media::decode_clip_sound(data, movie->tracks[*tracks->sound], movie->movie_timescale);
  if (!sound) return {Verdict::silent, sound.error().display()};
  if (!has_audio) return {Verdict::silent, "the delivery does not mark it hasAudio"};
  return {};
}

Finding check_sound(const fs::path& path) {
  const auto sound = media::load_sound_file(path);
  if (!sound) return refused(sound.error().display());
  return {};
}

Finding check_still(const fs::path& path) {
  // Refusals do not depend on the size drawn at.
  const auto still = media::decode_still(path, 16, 16);
  if (!still) return refused(still.error().display());
  return {};
}

struct Item {
  std::string what;  // "clip wave", "sound of clip wave", "still of node idle"
  std::string url;
  enum class Kind : std::uint8_t { clip, sound, still } kind;
  bool has_audio = false;
};

std::vector<Item> items_of(const player::Library& library) {
  std::vector<Item> items;
  for (const auto& [id, clip] : library.clips) {
    for (const auto& [size, url] : clip.variants)
      items.push_back(
          {"clip " + id + " at " + std::to_string(size), url, Item::Kind::clip, clip.has_audio});
    if (clip.file) items.push_back({"clip " + id, *clip.file, Item::Kind::clip, clip.has_audio});
    if (clip.sound) items.push_back({"sound of clip " + id, clip.sound->url, Item::Kind::sound});
  }
  for (const auto& [node, url] : library.stills)
    items.push_back({"still of node " + node, url, Item::Kind::still});
  if (library.still_url) items.push_back({"still", *library.still_url, Item::Kind::still});
  return items;
}

}  // namespace

bool check_media(const player::Library& library, const fs::path& dir, std::ostream& out) {
  bool any_refused = false;
  // A file several entries name is opened once.
  std::map<std::pair<std::string, bool>, Finding> seen;
  for (const Item& item : items_of(library)) {
    const std::optional<fs::path> path = find_file(dir, item.url);
    Finding finding;
    if (!path) {
      finding =
          refused(player::is_http_url(item.url) ? "not in the media folder by kept name (" +
                                                      player::file_name(item.url) + ") or by path"
                                                : "not in the media folder");
    } else if (const auto known = seen.find({item.url, item.has_audio}); known != seen.end()) {
      finding = known->second;
    } else {
      switch (item.kind) {
        case Item::Kind::clip:
          finding = check_clip(*path, item.has_audio);
          break;
        case Item::Kind::sound:
          finding = check_sound(*path);
          break;
        case Item::Kind::still:
          finding = check_still(*path);
          break;
      }
      seen.emplace(std::pair{item.url, item.has_audio}, finding);
    }
    if (finding.verdict == Verdict::plays) continue;
    any_refused = any_refused || finding.verdict == Verdict::refused;
    out << item.what << " (" << item.url
        << "): " << (finding.verdict == Verdict::refused ? "refused" : "plays without sound")
        << ": " << finding.reason << '\n';
  }
  return !any_refused;
}

}  // namespace tool
