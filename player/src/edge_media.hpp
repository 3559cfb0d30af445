// The media a delivery's graph names, read one way for both of its users:
// the clip catalogue (what is played) and the kept store's file list (what is
// kept), so the two cannot drift apart. A media field of the wrong type is an
// error; a variant whose key is not a size names nothing to play or keep.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "player/library.hpp"

namespace player {

struct EdgeMedia {
  std::optional<std::string> file;                              // `av1` under `videos`
  std::vector<std::pair<std::uint32_t, std::string>> variants;  // (size, av1 URL), as given
  std::optional<ClipSound> sound;                               // only with a `url`
};

// `edge` must be an object.
std::expected<EdgeMedia, json::Error> read_edge_media(const json::Value& edge);
// The node's `transparentThumbnailUrl`; `node` must be an object.
std::expected<std::optional<std::string>, json::Error> read_node_still(const json::Value& node);

}  // namespace player
