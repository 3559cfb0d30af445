/*
 * Pulls media URLs and sound settings out of the JSON of one graph edge or node. The edge reader
 * goes through the videos first and then the sound, and the first value of the wrong type ends it
 * with that json::Error, so a caller gets a whole EdgeMedia or none. The helpers for variant sizes
 * and sound settings never fail: they drop or default what they cannot use.
 */
#include "edge_media.hpp"

#include <algorithm>
#include <cmath>

namespace player {
namespace {

// Digits only, leading zeros allowed: "0720" gives 720, "720p" gives nothing. The limit of nine
// digits keeps the largest result at 999999999, so the 32-bit sum cannot overflow.
std::optional<std::uint32_t> decimal_size(std::string_view key) {
  if (key.empty() || key.size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// Volume and looping are the catalogue's alone: a value of another type
// keeps the default rather than failing the clip.
ClipSound read_sound_settings(const json::Value& sound, std::string url) {
  ClipSound s;
  s.url = std::move(url);
  if (const json::Value* loop = sound.find("loop"); loop != nullptr && loop->is_bool()) {
    s.looping = loop->as_bool();
  }
  if (const json::Value* v = sound.find("volume"); v != nullptr && v->is_number()) {
    const double volume = v->as_number();
    // NaN is tested first because std::clamp would let it through. Otherwise 1.5 becomes 1 and
    // -0.2 becomes 0.
    s.volume = std::isnan(volume) ? 1.0F : static_cast<float>(std::clamp(volume, 0.0, 1.0));
  }
  return s;
}

}  // namespace

std::expected<EdgeMedia, json::Error> read_edge_media(const json::Value& edge_value) {
  auto edge = json::Object::of(edge_value);
  if (!edge) return std::unexpected(std::move(edge.error()));
  EdgeMedia media;
  if (const json::Value* videos_value = edge->find("videos")) {
    auto videos = json::Object::of(*videos_value);
    if (!videos) return std::unexpected(std::move(videos.error()));
    auto file = videos->get_optional<std::string>("av1");
    if (!file) return std::unexpected(std::move(file.error()));
    media.file = std::move(*file);
    if (const json::Value* variants = videos->find("variants")) {
      if (!variants->is_object()) return std::unexpected(json::type_error(*variants, "an object"));
      for (const json::Member& m : variants->members()) {
        // A null variant counts as absent, while any other non-object fails the whole edge.
        if (m.second.is_null()) continue;
        auto files = json::Object::of(m.second);
        if (!files) return std::unexpected(std::move(files.error()));
        auto url = files->get_optional<std::string>("av1");
        if (!url) return std::unexpected(std::move(url.error()));
        std::optional<std::string>& av1 = *url;
        const auto size = decimal_size(m.first);
        // The key is judged only after the value was read, so a badly typed URL is an error even
        // under a key that is no size.
        if (size && av1) media.variants.emplace_back(*size, std::move(*av1));
      }
    }
  }
  if (const json::Value* sound_value = edge->find("sound")) {
    auto sound = json::Object::of(*sound_value);
    if (!sound) return std::unexpected(std::move(sound.error()));
    auto url = sound->get_optional<std::string>("url");
    if (!url) return std::unexpected(std::move(url.error()));
    // Without a URL the loop and volume values are ignored and the edge has no sound.
    if (std::optional<std::string>& given = *url)
      media.sound = read_sound_settings(*sound_value, std::move(*given));
  }
  return media;
}

std::expected<std::optional<std::string>, json::Error> read_node_still(const json::Value& node) {
  auto object = json::Object::of(node);
  if (!object) return std::unexpected(std::move(object.error()));
  return object->get_optional<std::string>("transparentThumbnailUrl");
}

}  // namespace player
