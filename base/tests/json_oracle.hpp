// nlohmann-json's strict reader as the judge of json::parse, for the
// differential test and the fuzzer. Both readers must accept the same
// documents, read the same values and, for a refusal, give the same
// description at the same place. Refusals that are ours alone (a key given
// twice, nesting deeper than json::max_depth, a NUL byte outside strings) are
// checked for their place only.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace json_oracle {

// Held in an optional throughout: an empty one after the parse means that nlohmann accepted the
// text.
struct Refusal {
  std::string description;  // as nlohmann words it, without its own position
  std::size_t offset;       // the offending byte (the text's size for its end)
};

// Keeps the first refusal instead of throwing it.
class Reader : public nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json> {
 public:
  // Both references are written while sax_parse runs, so their targets must outlive the reader.
  Reader(nlohmann::ordered_json& result, std::optional<Refusal>& refusal)
      : json_sax_dom_parser(result, /*allow_exceptions_=*/false), refusal_(refusal) {}

  // Hides the base class's handler; sax_parse is a template over the reader's type and so calls
  // this one. Position 0 is kept as it is, since subtracting one would wrap around.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
    std::string_view what = ex.what();
    // Each prefix is cut only if present. The search for ": " then finds the colon right after the
    // position, so later colons in the description survive.
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
      what.remove_prefix(bracket + 2);
    }
    if (what.starts_with("parse error at line ")) {
      if (const auto colon = what.find(": "); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    // The position counts the bytes read, the last of which is the culprit.
    refusal_ = Refusal{std::string(what), position == 0 ? 0 : position - 1};
    // Makes nlohmann stop parsing, which is why the refusal kept is the first.
    return false;
  }

 private:
  std::optional<Refusal>& refusal_;
};

inline json::Position position_of(std::string_view text, std::size_t offset) {
  json::Position p{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

inline std::size_t offset_of(std::string_view text, json::Position p) {
  std::size_t offset = 0;
  for (std::uint32_t line = 1; line < p.line && offset < text.size(); ++offset) {
    if (text[offset] == '\n') ++line;
  }
  return offset + p.column - 1;
}

// Must match the ending json::parse gives its messages, since compare tests whole messages for
// equality.
inline std::string at_text(json::Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// The position at the end of a message of ours.
inline std::optional<json::Position> position_in(std::string_view message) {
  // The last occurrence counts, so the same words earlier in a message do no harm.
  const auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return std::nullopt;
  const char* p = message.data() + at + std::strlen(" at line ");
  const char* const end = message.data() + message.size();
  json::Position pos;
  auto r = std::from_chars(p, end, pos.line);
  constexpr std::string_view column = " column ";
  // Also refuses a line number that is missing or too large for its type.
  if (r.ec != std::errc{} || !std::string_view(r.ptr, end).starts_with(column)) return std::nullopt;
  r = std::from_chars(r.ptr + column.size(), end, pos.column);
  // The column must end the message; anything after it means that no position was found.
  if (r.ec != std::errc{} || r.ptr != end) return std::nullopt;
  return pos;
}

// Strict: equal positions are not before one another, so two values that claim the same byte are
// reported.
inline bool before(json::Position a, json::Position b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// Walks both trees; also checks that each of our positions names the byte
// its value starts (or its container ends) with, in document order.
class Comparison {
 public:
  explicit Comparison(std::string_view text) : text_(text) {}

  // Returns an empty string on agreement, else the first difference with its slash-separated path.
  // Positions are checked against last_, which carries over between calls, so the walk must go in
  // document order and each tree needs a fresh Comparison.
  std::string values(const json::Value& ours, const nlohmann::ordered_json& theirs,
                     const std::string& path) {
    if (auto bad = placed(ours, path); !bad.empty()) return bad;
    switch (ours.kind()) {
      case json::Value::Kind::null:
        if (!theirs.is_null()) return path + ": null here";
        return {};
      case json::Value::Kind::boolean:
        if (!theirs.is_boolean() || theirs.get<bool>() != ours.as_bool()) {
          return path + ": boolean differs";
        }
        return {};
      case json::Value::Kind::number:
        return number(ours, theirs, path);
      case json::Value::Kind::string:
        if (!theirs.is_string() || theirs.get_ref<const std::string&>() != ours.as_string()) {
          return path + ": string differs";
        }
        return {};
      case json::Value::Kind::array: {
        // The sizes must agree before theirs is indexed by our count.
        if (!theirs.is_array() || theirs.size() != ours.items().size()) {
          return path + ": array differs";
        }
        for (std::size_t i = 0; i < ours.items().size(); ++i) {
          auto bad = values(ours.items()[i], theirs[i], path + "/" + std::to_string(i));
          if (!bad.empty()) return bad;
        }
        return ends(ours, ']', path);
      }
      case json::Value::Kind::object: {
        if (!theirs.is_object() || theirs.size() != ours.members().size()) {
          return path + ": object differs";
        }
        // ordered_json keeps its members in the order of insertion, so both sides can be walked in
        // step, and a different order shows up as a differing key.
        auto it = theirs.begin();
        for (const auto& [key, value] : ours.members()) {
          std::string child = path;
          child += '/';
          child += key;
          if (it.key() != key) return child + ": key differs";
          auto bad = values(value, it.value(), child);
          if (!bad.empty()) return bad;
          ++it;
        }
        // Comes after the children, when last_ holds the last position inside the object; the
        // closing brace must lie beyond it.
        return ends(ours, '}', path);
      }
    }
    return path + ": unknown kind";
  }

 private:
  // nlohmann's kind decides which accessor of ours must answer. An empty optional never equals a
  // number, so a missing integer reading counts as a difference too.
  static std::string number(const json::Value& ours, const nlohmann::ordered_json& theirs,
                            const std::string& path) {
    // Tested first because is_number_integer is also true for unsigned numbers.
    if (theirs.is_number_unsigned()) {
      if (ours.as_uint64() != theirs.get<std::uint64_t>()) return path + ": unsigned differs";
    } else if (theirs.is_number_integer()) {
      if (ours.as_int64() != theirs.get<std::int64_t>()) return path + ": integer differs";
    } else if (theirs.is_number_float()) {
      const double a = ours.as_number();
      const double b = theirs.get<double>();
      // A double must not be readable as an integer as well. The sign bits are compared because
      // -0.0 == 0.0 would hide a lost sign.
      if (ours.as_int64() || ours.as_uint64() || a != b || std::signbit(a) != std::signbit(b)) {
        return path + ": double differs";
      }
    } else {
      return path + ": number here";
    }
    return {};
  }

  // Checks the start of one value: strictly after the last position seen, inside the text, and on
  // a byte that can begin its kind. For a boolean that byte must also fit the value, t or f.
  std::string placed(const json::Value& v, const std::string& path) {
    const json::Position at = v.position();
    if (!before(last_, at)) return path + ": position out of order";
    last_ = at;
    const std::size_t offset = offset_of(text_, at);
    if (offset >= text_.size()) return path + ": position past the end";
    const char c = text_[offset];
    bool fits = false;
    switch (v.kind()) {
      case json::Value::Kind::null:
        fits = c == 'n';
        break;
      case json::Value::Kind::boolean:
        fits = c == (v.as_bool() ? 't' : 'f');
        break;
      case json::Value::Kind::number:
        fits = c == '-' || (c >= '0' && c <= '9');
        break;
      case json::Value::Kind::string:
        fits = c == '"';
        break;
      case json::Value::Kind::array:
        fits = c == '[';
        break;
      case json::Value::Kind::object:
        fits = c == '{';
        break;
    }
    return fits ? std::string() : path + ": position names '" + std::string(1, c) + "'";
  }

  // For "[]" the start is column 1 and the end column 2, so even an empty container passes the
  // strict order test.
  std::string ends(const json::Value& v, char bracket, const std::string& path) {
    const json::Position end = v.end_position();
    if (!before(last_, end)) return path + ": end out of order";
    last_ = end;
    const std::size_t offset = offset_of(text_, end);
    if (offset >= text_.size() || text_[offset] != bracket) return path + ": end misplaced";
    return {};
  }

  std::string_view text_;
  json::Position last_{0, 0};
};

// An ordinary read against one that kept ends: the same tree with the same
// starts, and no ends at all.
inline std::string same_but_ends(const json::Value& plain, const json::Value& ended,
                                 const std::string& path) {
  // Has to come first: the loops below index ended by the sizes of plain.
  if (!(plain == ended)) return path + ": values differ";
  if (plain.position() != ended.position()) return path + ": start differs";
  // A default Position stands for no end kept. This is asked of scalars as well as containers.
  if (plain.end_position() != json::Position{}) return path + ": end kept unasked";
  if (plain.is_array()) {
    for (std::size_t i = 0; i < plain.items().size(); ++i) {
      auto bad = same_but_ends(plain.items()[i], ended.items()[i], path + "/" + std::to_string(i));
      if (!bad.empty()) return bad;
    }
  } else if (plain.is_object()) {
    for (std::size_t i = 0; i < plain.members().size(); ++i) {
      const json::Member& m = plain.members()[i];
      // Compared index by index, so the members must also stand in the same order.
      if (m.first.view() != ended.members()[i].first.view()) return path + ": key differs";
      auto bad = same_but_ends(m.second, ended.members()[i].second, path + "/" + m.first);
      if (!bad.empty()) return bad;
    }
  }
  return {};
}

// Empty when json::parse (keeping ends) agrees with nlohmann-json on `text`,
// and the ordinary read with it; else what differs.
inline std::string compare(std::string_view text) {
  // The two reads of ours are settled against each other first, verdict, message and tree, so that
  // only the one with ends needs comparing with nlohmann.
  const auto plain = json::parse(text);
  const auto ours = json::parse(text, {.end_positions = true});
  if (plain.has_value() != ours.has_value()) return "the ordinary read differs in its verdict";
  if (!ours && plain.error().message != ours.error().message) {
    return "the ordinary read refused otherwise: " + plain.error().message;
  }
  if (ours) {
    if (auto bad = same_but_ends(*plain, *ours, ""); !bad.empty()) {
      return "the ordinary read differs at " + bad;
    }
  }

  // With exceptions off, the outcome is read from refusal: still empty after sax_parse means
  // accepted.
  nlohmann::ordered_json theirs;
  std::optional<Refusal> refusal;
  Reader reader(theirs, refusal);
  const char* begin = text.data();
  nlohmann::ordered_json::sax_parse(begin, begin + text.size(), &reader,
                                    nlohmann::ordered_json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);

  if (!ours) {
    const std::string& message = ours.error().message;
    const auto at = position_in(message);
    if (!at) return "no position in: " + message;
    const bool ours_alone =
        message.starts_with("duplicate field `") || message.starts_with("nested deeper than ");
    // nlohmann reads a NUL outside strings as the end of the text.
    const auto nul = text.find('\0');
    // Holds if nlohmann either accepted the text before the first NUL or missed something exactly
    // there. For "1\0" it accepts the 1, and ours must refuse at column 2. A NUL inside a string
    // gets a different description and goes to the ordinary comparison below.
    const bool at_nul =
        nul != std::string_view::npos &&
        (!refusal || (refusal->offset == nul &&
                      refusal->description.find("end of input") != std::string::npos));
    if (ours_alone) {
      // nlohmann may accept such a text or refuse it further on, as it has no rule of its own
      // here. Only a refusal before ours shows that we read past an error.
      if (refusal && before(position_of(text, refusal->offset), *at)) {
        return "nlohmann refused earlier: " + refusal->description + "; ours: " + message;
      }
      return {};
    }
    if (at_nul) {
      if (*at != position_of(text, nul)) return "a NUL refused elsewhere: " + message;
      return {};
    }
    if (!refusal) return "only ours refused: " + message;
    const std::string expected = refusal->description + at_text(position_of(text, refusal->offset));
    if (message != expected) return "ours: " + message + "\nnlohmann: " + expected;
    return {};
  }
  if (refusal) return "only nlohmann refused: " + refusal->description;
  // nlohmann's acceptance proves nothing here, since it may have stopped at the NUL, so ours must
  // have refused by itself.
  if (text.find('\0') != std::string_view::npos) return "accepted a NUL";
  return Comparison(text).values(*ours, theirs, "");
}

}  // namespace json_oracle
