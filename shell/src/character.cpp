/*
 * Reads the JSON text that describes a character into a Character and writes one back as JSON.
 * load_character picks the text, from a file or the built-in copy, and read_character parses it:
 * one MemberReader gathers the failures while the fields are filled, and its result() decides the
 * outcome at the end. character_json uses the same member names for the way back. Numbers pass
 * through whole() on the way out, so that 200 does not turn into 200.0 in documents, messages or
 * build texts.
 */
#include "shell/character.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "member_reader.hpp"
#include "platform/files.hpp"
#include "shell/monitor.hpp"
#include "shell/paths.hpp"

namespace shell {

namespace {

bool bundle_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// The id names a folder, so a path separator must not get through: "a.b" passes and "a/b" does
// not. "." and ".." consist of allowed characters and need their own test, as does the empty id,
// for which all_of is true.
bool valid_bundle_id(std::string_view id) {
  return !id.empty() && id.size() <= max_bundle_id_length && id != "." && id != ".." &&
         std::ranges::all_of(id, bundle_id_char);
}

// The variant keeps the type the document used, so a build written as "7" stays a string and 7
// stays a number when character_json writes it again.
std::optional<std::variant<double, std::string>> read_build(detail::MemberReader& members) {
  const json::Value* v = members.member("build");
  if (v == nullptr) {
    members.required<double>("build");  // records the missing field
    return std::nullopt;
  }
  if (v->is_string()) return v->as_string();
  if (v->is_number()) return v->as_number();
  members.fail(json::type_error(*v, "a number or a string"));
  return std::nullopt;
}

// An absent member gives nullopt without a failure, because the list is optional. One bad item
// drops the whole list, so callers never see part of it. An empty array gives an empty vector,
// which is not the same as nullopt.
std::optional<std::vector<double>> read_numbers(detail::MemberReader& members,
                                                std::string_view key) {
  const json::Value* v = members.member(key);
  if (v == nullptr) return std::nullopt;
  auto items = json::read_array(*v);
  if (!items) {
    members.fail(std::move(items.error()));
    return std::nullopt;
  }
  std::vector<double> out;
  for (const json::Value& item : *items) {
    auto n = json::read<double>(item);
    if (!n) {
      members.fail(std::move(n.error()));
      return std::nullopt;
    }
    out.push_back(*n);
  }
  return out;
}

// A whole number that a double holds exactly and an int64 can take.
std::optional<std::int64_t> whole(double d) {
  // The limit is 2^53, below which a double holds every whole number exactly. NaN fails the first
  // test because it differs from itself; infinity equals its own trunc and is stopped by the
  // second. Both must be ruled out before the cast, which is undefined for values an int64 cannot
  // hold.
  if (std::trunc(d) != d || std::fabs(d) >= 9007199254740992.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Whole numbers written as the documents write them: 200, not 200.0.
json::Value number_value(double d) {
  if (const auto n = whole(d)) return *n;
  return d;
}

}  // namespace

std::expected<Character, json::Error> read_character(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!root->is_object()) return std::unexpected(json::type_error(*root, "an object"));

  detail::MemberReader members(*root);
  Character c;
  c.name = members.required<std::string>("name");
  c.bundle_id = members.required<std::string>("bundleId");
  // The value is looked up again because the error needs the JSON value it is about. An absent
  // bundleId is left to the required() call above.
  if (const json::Value* id = members.member("bundleId");
      id != nullptr && !valid_bundle_id(c.bundle_id)) {
    members.fail(json::error_at(
        *id, "invalid bundleId " + json::write_compact(json::Value(c.bundle_id)) +
                 ": it names a folder, so only letters, digits, \".\", \"-\" "
                 "and \"_\" may be used, at most " +
                 std::to_string(max_bundle_id_length) + " of them, and not \".\" or \"..\" alone"));
  }
  c.canvas_id = members.required<std::string>("canvasId");
  c.app_key = members.optional<std::string>("appKey");
  c.version = members.required<std::string>("version");
  if (auto build = read_build(members)) c.build = std::move(*build);
  c.size = members.required<double>("size");
  // The range is tested only for a number, as another type leaves no size to judge. Written as a
  // negated "in range", the test also turns down NaN, which "size <= 0 || size > max" would let
  // through.
  if (const json::Value* size = members.member("size");
      size != nullptr && size->is_number() && !(c.size > 0 && c.size <= max_window_side)) {
    members.fail(json::error_at(*size, "invalid size " + json::write_compact(number_value(c.size)) +
                                           ": a window side above 0 and at most " +
                                           std::to_string(max_window_side) + " pixels"));
  }
  // Only the item types are checked here. How many numbers there are and what they mean is left to
  // idle_range.
  c.idle_every_seconds = read_numbers(members, "idleEverySeconds");
  c.first_carry = members.optional<std::string>("firstCarry");
  c.intro = members.optional<std::string>("intro");
  c.pronoun = members.optional<std::string>("pronoun");
  return members.result(std::move(c));
}

// A file that cannot be read gives way to the built-in character, but one that is too large is an
// error, and so is one that was read and holds bad content: neither falls back.
std::expected<Character, json::Error> load_character(
    const std::optional<std::filesystem::path>& character_file) {
  if (character_file) {
    auto text = platform::read_file_at_most(*character_file, max_character_bytes);
    if (text) return read_character(*text);
    if (text.error().too_large) {
      return std::unexpected(
          json::Error{std::string(character_file_name) + " is " + text.error().message});
    }
  }
  return read_character(builtin_character_text());
}

json::Value character_json(const Character& c) {
  json::Value out = json::Value::object();
  out.set("name", c.name);
  out.set("bundleId", c.bundle_id);
  out.set("canvasId", c.canvas_id);
  // Unset optional members are left out, not written as null.
  if (c.app_key) out.set("appKey", *c.app_key);
  out.set("version", c.version);
  if (const auto* text = std::get_if<std::string>(&c.build)) {
    out.set("build", *text);
  } else {
    out.set("build", number_value(std::get<double>(c.build)));
  }
  out.set("size", number_value(c.size));
  if (c.idle_every_seconds) {
    json::Value items = json::Value::array();
    for (const double d : *c.idle_every_seconds)
      items.push(number_value(d));
    out.set("idleEverySeconds", std::move(items));
  }
  if (c.first_carry) out.set("firstCarry", *c.first_carry);
  if (c.intro) out.set("intro", *c.intro);
  if (c.pronoun) out.set("pronoun", *c.pronoun);
  return out;
}

// A string build is returned as it stands. The number 200 gives "200", while 1.5 is not whole and
// goes through format_number.
std::string build_text(const Character& c) {
  if (const auto* text = std::get_if<std::string>(&c.build)) return *text;
  const double d = std::get<double>(c.build);
  if (const auto n = whole(d)) return std::to_string(*n);
  return json::format_number(d);
}

// Tells an absent list from a bad one, then hands the numbers to the overload that takes a span,
// where the rules for the two values are.
std::expected<IdleRange, std::string> idle_range(const Character& c) {
  if (!c.idle_every_seconds) return std::unexpected("the character has no idleEverySeconds");
  return idle_range(std::span<const double>(*c.idle_every_seconds));
}

}  // namespace shell
