/*
 * Decides whether two deliveries hold the same content even when their media addresses differ. The
 * release ids must match, then the runtime graphs are compared value by value, with each string
 * that is a media reference treated as equal to any other. References are recognised by URL scheme
 * or by the shape of a kept file's path, so a delivery rewritten to local paths can match its web
 * form.
 */
#include "player/same_content.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "base/json.hpp"

namespace player {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter: tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Accepts "/a", "\a" and "C:\a", but not "C:a", which is relative to the drive's current folder.
bool absolute_path(std::string_view s) {
  if (!s.empty() && is_separator(s.front())) return true;
  return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) != 0 && s[1] == ':' &&
         is_separator(s[2]);
}

// .../files/{64 hex}.{extension}
bool kept_file_path(std::string_view s) {
  // With no separator, npos + 1 wraps to 0, which the name_start check below rejects.
  const std::size_t name_start = s.find_last_of("/\\") + 1;
  const std::string_view name = s.substr(name_start);
  // 66 is 64 hex digits, the dot and at least one character of extension.
  if (name.size() < 66 || name[64] != '.') return false;
  if (!std::ranges::all_of(name.substr(0, 64), is_hex)) return false;
  if (name_start < 1) return false;
  const std::string_view folders = s.substr(0, name_start - 1);
  const std::size_t folder_start = folders.find_last_of("/\\");
  if (folder_start == std::string_view::npos) return false;
  return folders.substr(folder_start + 1) == "files";
}

bool same_value(const json::Value& a, const json::Value& b);

// Both kinds of reference collapse to the same view, so a web URL equals a local path.
bool same_string(std::string_view a, std::string_view b) {
  const std::string_view x = is_media_reference(a) ? std::string_view() : a;
  const std::string_view y = is_media_reference(b) ? std::string_view() : b;
  return x == y;
}

// Equal sizes plus every key of a found in b make the test independent of member order. Arrays, by
// contrast, must match in order.
bool same_object(const json::Value& a, const json::Value& b) {
  if (a.members().size() != b.members().size()) return false;
  return std::ranges::all_of(a.members(), [&](const json::Member& member) {
    const json::Value* other = b.find(member.first);
    return other != nullptr && same_value(member.second, *other);
  });
}

bool same_value(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_object()) return same_object(a, b);
  if (a.is_array()) return std::ranges::equal(a.items(), b.items(), same_value);
  if (a.is_string()) return same_string(a.as_string(), b.as_string());
  return a == b;
}

const json::Value* release_id(const json::Value& delivery) {
  const json::Value* release = delivery.find("release");
  return release != nullptr && release->is_object() ? release->find("id") : nullptr;
}

}  // namespace

bool is_media_reference(std::string_view s) {
  if (const std::size_t colon = s.find(':'); colon != std::string_view::npos) {
    const std::string_view scheme = s.substr(0, colon);
    constexpr std::array<std::string_view, 5> media_schemes = {"http", "https", "blob", "data",
                                                               "file"};
    if (std::ranges::any_of(media_schemes,
                            [&](std::string_view m) { return equal_ignoring_case(scheme, m); })) {
      return true;
    }
  }
  return absolute_path(s) && kept_file_path(s);
}

bool same_content(std::string_view a, std::string_view b) {
  const auto first = json::parse(a);
  const auto second = json::parse(b);
  // Text that cannot be parsed is never the same, not even as an identical copy of itself.
  if (!first || !second || !first->is_object() || !second->is_object()) return false;
  const json::Value* graph_a = first->find("runtimeGraph");
  const json::Value* graph_b = second->find("runtimeGraph");
  if (graph_a == nullptr || graph_b == nullptr || !graph_a->is_object() || !graph_b->is_object())
    return false;
  // A missing id compares as null, so two deliveries without ids are still judged by their graphs.
  const json::Value null_id;
  const json::Value* id_a = release_id(*first);
  const json::Value* id_b = release_id(*second);
  if (!(*(id_a != nullptr ? id_a : &null_id) == *(id_b != nullptr ? id_b : &null_id))) return false;
  return same_value(*graph_a, *graph_b);
}

}  // namespace player
