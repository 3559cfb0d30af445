// The character configuration: which character this executable is. Read once
// at start-up from "character.json" beside the executable, which replaces the
// document built into the executable completely; never written by the app.
//
// Reading is strict: a wrong type (null included), a member given twice,
// broken syntax or trailing text refuse the document, and a missing required
// member is "missing field `<name>` at line L column C". Unknown members are
// ignored. `bundleId` names a folder and system objects, so it must be
// letters, digits, ".", "-" and "_", at most max_bundle_id_length of them
// (the names built from it must fit Windows' limits), and neither "." nor
// "..". `size` must be above 0 and at most max_window_side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "shell/idle_range.hpp"

namespace shell {

inline constexpr std::size_t max_bundle_id_length = 200;
// A larger character.json is refused unread.
inline constexpr std::uint64_t max_character_bytes = std::uint64_t{1} << 20;

struct Character {
  std::string name;
  std::string bundle_id;
  std::string canvas_id;
  std::optional<std::string> app_key;
  std::string version;
  std::variant<double, std::string> build;
  double size = 0;  // edge length in 96-DPI pixels
  std::optional<std::vector<double>> idle_every_seconds;
  std::optional<std::string> first_carry;
  std::optional<std::string> intro;
  std::optional<std::string> pronoun;
  friend bool operator==(const Character&, const Character&) = default;
};

std::expected<Character, json::Error> read_character(std::string_view text);

// The document built into this executable (its `bundleId` and `canvasId` are
// settings of the build).
std::string_view builtin_character_text();

// `character_file` when given and readable, else the built-in document. A
// file that is read but refused is an error; the built-in one is then not
// tried.
std::expected<Character, json::Error> load_character(
    const std::optional<std::filesystem::path>& character_file);

// The known members as read, for tools and tests (the app never writes it).
json::Value character_json(const Character& character);

// `build` as decimal text: a string as it stands, an integral number without
// a fraction.
std::string build_text(const Character& character);

// The character's idle range (idle_range.hpp); without idleEverySeconds the
// error says so.
std::expected<IdleRange, std::string> idle_range(const Character& character);

}  // namespace shell
