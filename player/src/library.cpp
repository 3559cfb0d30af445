/*
 * Reads a delivery's JSON into a Library: clips by edge id, stills by node id, and the settings
 * around them. A missing runtimeGraph, an item without a string id or unreadable media ends the
 * reading with an error, while optional fields of a wrong type mostly fall back as if absent.
 * read_library parses the text and hands on to read_parsed_library, which a caller holding parsed
 * JSON can use directly. parse_expiry turns a timestamp into Unix milliseconds with its own date
 * arithmetic.
 */
#include "player/library.hpp"

#include <algorithm>
#include <cmath>

#include "edge_media.hpp"

namespace player {
namespace {

// A value of another type is treated like a missing key, so callers cannot tell the two apart.
std::optional<std::string> string_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool bool_at(const json::Value& object, std::string_view key, bool fallback) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

std::expected<Clip, json::Error> read_clip(const json::Value& edge, std::string id) {
  auto media = read_edge_media(edge);
  if (!media) return std::unexpected(std::move(media.error()));
  Clip clip;
  clip.id = id;
  clip.cache_key = std::move(id);
  clip.source = string_at(edge, "source").value_or("");
  clip.target = string_at(edge, "target").value_or("");
  clip.looping = bool_at(edge, "isLoop", false);
  clip.has_audio = bool_at(edge, "hasAudio", false);
  // Seconds become whole milliseconds, so 1.25 gives 1250. A missing, negative or non-finite
  // duration leaves the field at its default; the finite check also keeps llround from getting a
  // NaN or an infinity.
  if (const json::Value* d = edge.find("duration");
      d != nullptr && d->is_number() && std::isfinite(d->as_number()) && d->as_number() >= 0) {
    clip.duration_ms = static_cast<std::uint64_t>(std::llround(d->as_number() * 1000.0));
  }
  if (const json::Value* m = edge.find("movement"); m != nullptr && !m->is_null()) {
    clip.movement = *m;
  }
  clip.file = std::move(media->file);
  clip.variants = std::move(media->variants);
  // Variants end up in ascending order of their number, and those with equal numbers keep the
  // delivery's order.
  std::ranges::stable_sort(clip.variants, {}, &std::pair<std::uint32_t, std::string>::first);
  clip.sound = std::move(media->sound);
  return clip;
}

// The length is checked first, so a range past the end gives false. number has no checks of its
// own and relies on digits having accepted the same range.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i)
    v = v * 10 + (s[i] - '0');
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Taking off 399 makes the division round down for negative
  // years, so yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year, from 0: 1 March gives 2 / 5 = 0, and 1 April gives 155 / 5 =
  // 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080. Then 4 * 146097 + 135080 =
  // 719468, and the subtraction gives day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_expiry(std::string_view s) {
  // Twenty is the length of the shortest accepted form, such as 2024-05-01T12:00:00Z, and it
  // guarantees that s[19] can be read below.
  if (s.size() < 20) return std::nullopt;
  if (!digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2)) {
    return std::nullopt;
  }
  const int year = number(s, 0, 4);
  const int month = number(s, 5, 2);
  const int day = number(s, 8, 2);
  const int hour = number(s, 11, 2);
  const int minute = number(s, 14, 2);
  const int second = number(s, 17, 2);
  // Second 60 is let through, as in a leap second, and counts as the first second of the next
  // minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 ||
      second >= 61) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (s[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9')
      ++at;
    if (at == start) return std::nullopt;
    // The first three fraction digits count: ".25" gives 2 * 100 + 5 * 10 = 250, and ".1239" gives
    // 123. Further digits are passed over without rounding.
    int scale = 100;
    for (std::size_t i = start; i < at && i < start + 3; ++i, scale /= 10) {
      millis += std::int64_t{s[i] - '0'} * scale;
    }
  }
  if (at >= s.size()) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    if (!digits(s, at + 1, 2) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2)) {
      return std::nullopt;
    }
    offset_minutes = number(s, at + 1, 2) * 60 + number(s, at + 4, 2);
    if (s[at] == '-') offset_minutes = -offset_minutes;
    at += 6;
  } else {
    return std::nullopt;
  }
  // The zone must end the text; trailing characters make the whole timestamp invalid.
  if (at != s.size()) return std::nullopt;
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time is UTC plus the offset, so the offset is subtracted: 12:00+02:00 becomes 10:00 UTC.
  // A result before 1970 is refused below.
  const std::int64_t ms = ((days * 24 + hour) * 60 + minute - offset_minutes) * 60'000 +
                          std::int64_t{second} * 1000 + millis;
  if (ms < 0) return std::nullopt;
  return ms;
}

std::expected<Library, std::string> read_library(std::string_view delivery_text) {
  auto parsed = json::parse(delivery_text);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  return read_parsed_library(*parsed, delivery_text);
}

std::expected<Library, std::string> read_parsed_library(const json::Value& delivery,
                                                        std::string_view delivery_text) {
  const json::Value* parsed = &delivery;
  auto root = json::Object::of(*parsed);
  if (!root) return std::unexpected(std::move(root.error().message));
  auto graph_value = root->required("runtimeGraph");
  if (!graph_value) return std::unexpected(std::move(graph_value.error().message));
  const json::Value& graph = **graph_value;
  if (auto g = json::Object::of(graph); !g) return std::unexpected(std::move(g.error().message));

  Library library;
  library.delivery_text = std::string(delivery_text);
  library.initial_node = string_at(graph, "initialNode");
  // The graph's own value wins and the top level is the fallback, as for the next two settings.
  if (!library.initial_node) library.initial_node = string_at(*parsed, "initialNode");
  const json::Value* auto_play = graph.find("autoPlay");
  // Only a missing key leads to the top level here. A graph value that is not a boolean still
  // hides the outer one and then counts as on, whereas a null capabilities in the graph is passed
  // over.
  if (auto_play == nullptr) auto_play = parsed->find("autoPlay");
  library.auto_play = auto_play == nullptr || !auto_play->is_bool() || auto_play->as_bool();
  if (const json::Value* c = graph.find("capabilities"); c != nullptr && !c->is_null()) {
    library.capabilities = *c;
  } else if (const json::Value* top = parsed->find("capabilities"); top != nullptr) {
    library.capabilities = *top;
  }
  library.still_url = string_at(*parsed, "transparentThumbnailUrl");
  if (const json::Value* access = parsed->find("deliveryAccess");
      access != nullptr && access->is_object()) {
    library.signed_urls = string_at(*access, "urlMode") == "signed";
    if (library.signed_urls) {
      // A missing or unreadable expiry is no error: signed_urls stays true and
      // signed_url_expires_ms stays empty.
      if (auto at = string_at(*access, "signedUrlExpiresAt")) {
        library.signed_url_expires_ms = parse_expiry(*at);
      }
    }
  }

  // Both lists are required, though each may be empty. Nodes are read first, so their errors are
  // reported before those of edges.
  for (const char* list : {"nodes", "edges"}) {
    auto value = json::Object::of(graph)->required(list);
    if (!value) return std::unexpected(std::move(value.error().message));
    auto items = json::read_array(**value);
    if (!items) return std::unexpected(std::move(items.error().message));
    const bool nodes = std::string_view(list) == "nodes";
    for (const json::Value& item : *items) {
      const auto id = item.is_object() ? string_at(item, "id") : std::nullopt;
      if (!id) return std::unexpected(nodes ? "a node has no id" : "an edge has no id");
      if (nodes) {
        auto still = read_node_still(item);
        if (!still) return std::unexpected(std::move(still.error().message));
        if (*still) library.stills[*id] = std::move(**still);
      } else {
        auto clip = read_clip(item, *id);
        if (!clip) return std::unexpected(std::move(clip.error().message));
        // When an id occurs twice, the later edge replaces the earlier one.
        library.clips.insert_or_assign(*id, std::move(*clip));
      }
    }
  }
  return library;
}

}  // namespace player
