// The player's clip catalogue, read from a delivery.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace player {

struct ClipSound {
  std::string url;
  float volume = 1.0F;  // 0 to 1
  bool looping = false;
};

struct Clip {
  std::string id;  // the edge id, the clip's name
  std::string source;
  std::string target;
  bool looping = false;
  std::vector<std::pair<std::uint32_t, std::string>> variants;  // (size, av1 URL), ascending
  std::optional<std::string> file;                              // the av1 named under `videos`
  std::string cache_key;
  bool has_audio = false;
  std::optional<ClipSound> sound;
  std::optional<json::Value> movement;
  std::uint64_t duration_ms = 0;
};

struct Library {
  std::string delivery_text;
  std::optional<std::string> initial_node;
  bool auto_play = true;
  std::optional<json::Value> capabilities;
  std::optional<std::string> still_url;       // the delivery's own transparentThumbnailUrl
  std::map<std::string, std::string> stills;  // node id -> still URL
  std::map<std::string, Clip> clips;          // edge id -> clip
  bool signed_urls = false;
  std::optional<std::int64_t> signed_url_expires_ms;  // since 1970-01-01 UTC
};

std::expected<Library, std::string> read_library(std::string_view delivery_text);
// The same for a delivery already read from `delivery_text`.
std::expected<Library, std::string> read_parsed_library(const json::Value& delivery,
                                                        std::string_view delivery_text);

// RFC 3339 date and time to milliseconds since 1970; nothing when malformed
// or before 1970.
std::optional<std::int64_t> parse_expiry(std::string_view s);

}  // namespace player
