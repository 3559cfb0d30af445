// A strict single-pass reader: recursive descent straight over the bytes,
// building the tree as it goes. Nesting is bounded by max_depth, so the
// recursion is too.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>

#include "base/json.hpp"
#include "json_syntax.hpp"

namespace json {
namespace {

using syntax::Token;

std::string at_text(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

unsigned char byte(char c) {
  return static_cast<unsigned char>(c);
}

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters and the lead bytes of multi-byte sequences.
constexpr std::array<bool, 256> make_string_stops() {
  std::array<bool, 256> stops{};
  for (std::size_t c = 0; c < stops.size(); ++c) {
    stops[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  }
  return stops;
}
constexpr std::array<bool, 256> string_stops = make_string_stops();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

constexpr std::string_view bad_utf8 = "invalid string: ill-formed UTF-8 byte";
constexpr std::string_view bad_hex = "invalid string: '\\u' must be followed by 4 hex digits";
constexpr std::string_view lone_high =
    "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr std::string_view lone_low =
    "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
constexpr std::string_view bad_escape = "invalid string: forbidden character after backslash";

// A number token as written, not yet converted.
struct NumberText {
  const char* begin;
  const char* end;
  bool negative;
  bool integer;  // neither fraction nor exponent
};

// from_chars refuses both ends of the range alike. A literal of magnitude one
// or more can only have overflowed; a smaller one underflowed to zero.
bool at_least_one(const NumberText& n) {
  const char* p = n.begin + (n.negative ? 1 : 0);
  const char* const int_begin = p;
  while (p != n.end && is_digit(*p))
    ++p;
  const auto int_digits = p - int_begin;
  std::ptrdiff_t leading_zeros = 0;  // of the fraction, when the integer part is 0
  if (p != n.end && *p == '.') {
    ++p;
    const char* const fraction = p;
    while (p != n.end && *p == '0')
      ++p;
    leading_zeros = p - fraction;
    while (p != n.end && is_digit(*p))
      ++p;
  }
  std::int64_t exponent = 0;
  if (p != n.end) {  // 'e' or 'E'
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p != n.end; ++p)
      exponent = std::min<std::int64_t>(exponent * 10 + (*p - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  if (*int_begin != '0') return int_digits + exponent >= 1;
  return exponent - leading_zeros - 1 >= 0;
}

}  // namespace

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        p_(begin_),
        line_start_(begin_),
        token_text_(begin_) {}

  std::expected<Value, Error> run() {
    if (!byte_order_mark()) return failure();
    skip_space();
    if (!value(Slot{Slot::root, {}}, 0)) return failure();
    skip_space();
    if (p_ != end_) {
      unexpected("value", Token::end_of_input);
      return failure();
    }
    return std::move(root_);
  }

 private:
  // ---- where the reader stands -------------------------------------------

  // Newlines only occur in white space (strings refuse raw ones), so
  // skipping white space is the one place that counts lines.
  void skip_space() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  Position here() const { return {line_, static_cast<std::uint32_t>(p_ - line_start_ + 1)}; }

  // Any byte of the text; an error may lie before the current line.
  Position where(const char* at) const {
    const char* from = line_start_;
    std::uint32_t line = line_;
    if (at < from) {
      from = begin_;
      line = 1;
    }
    while (const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(at - from))) {
      from = static_cast<const char*>(nl) + 1;
      ++line;
    }
    return {line, static_cast<std::uint32_t>(at - from + 1)};
  }

  // ---- errors ----------------------------------------------------------------

  // A malformed token: kept until the caller names what it was parsing.
  bool lex_fail(std::string_view what, const char* at) {
    lex_what_ = what;
    lex_at_ = at;
    return false;
  }

  bool fail(std::string message, const char* at) {
    message_ = std::move(message);
    error_at_ = at;
    return false;
  }

  // The bytes since the latest string or number began, up to the culprit.
  std::string last_read(const char* culprit) const {
    return syntax::quote({token_text_, culprit == end_ ? end_ : culprit + 1});
  }

  bool syntax_error(std::string_view context, Token expected) {
    std::string what(lex_what_);
    what += "; last read: '";
    what += last_read(lex_at_);
    what += '\'';
    return fail(syntax::message(context, what, expected), lex_at_);
  }

  // The token at p_ does not fit; it is read whole, for its name and its end.
  bool unexpected(std::string_view context, Token expected) {
    const char* last = nullptr;
    const auto found = scan_token(last);
    if (!found) return syntax_error(context, expected);
    return fail(
        syntax::message(context, "unexpected " + std::string(syntax::name(*found)), expected),
        last);
  }

  std::unexpected<Error> failure() const {
    return std::unexpected(Error{message_ + at_text(where(error_at_))});
  }

  // ---- tokens ----------------------------------------------------------------

  bool byte_order_mark() {
    static constexpr unsigned char mark[] = {0xef, 0xbb, 0xbf};
    if (p_ == end_ || byte(*p_) != mark[0]) return true;
    for (const unsigned char b : mark) {
      if (p_ == end_ || byte(*p_) != b) {
        lex_fail("invalid BOM; must be 0xEF 0xBB 0xBF if given", p_);
        return syntax_error("value", Token::none);
      }
      ++p_;
    }
    return true;
  }

  bool literal(std::string_view word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      const char* q = p_ + i;
      if (q == end_ || *q != word[i]) return lex_fail("invalid literal", q);
    }
    p_ += word.size();
    return true;
  }

  // The string token at p_ (its opening quote). `out` views the text itself
  // when nothing was escaped, else scratch_ until the next string.
  bool string_token(std::string_view& out) {
    token_text_ = p_;
    const char* p = p_ + 1;
    const char* run = p;  // start of the bytes not yet copied
    bool copied = false;
    for (;;) {
      while (p != end_ && !string_stops[byte(*p)])
        ++p;
      if (p == end_) return lex_fail("invalid string: missing closing quote", end_);
      const unsigned char c = byte(*p);
      if (c == '"') {
        if (copied) {
          scratch_.append(run, p);
          out = scratch_;
        } else {
          out = {run, p};
        }
        p_ = p + 1;
        return true;
      }
      if (c == '\\') {
        if (!copied) scratch_.clear();
        copied = true;
        scratch_.append(run, p);
        if (!escape(p)) return false;
        run = p;
      } else if (c < 0x20) {
        return lex_fail(syntax::control_character(c), p);
      } else if (!utf8_sequence(p)) {
        return false;
      }
    }
  }

  // A multi-byte sequence at p, left in place; p moves past it.
  bool utf8_sequence(const char*& p) {
    const unsigned char lead = byte(*p);
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    int more = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1;
    } else if (lead == 0xe0) {
      more = 2;
      low = 0xa0;  // shorter forms are overlong
    } else if (lead == 0xed) {
      more = 2;
      high = 0x9f;  // U+D800..U+DFFF are surrogates
    } else if (lead >= 0xe1 && lead <= 0xef) {
      more = 2;
    } else if (lead == 0xf0) {
      more = 3;
      low = 0x90;
    } else if (lead >= 0xf1 && lead <= 0xf3) {
      more = 3;
    } else if (lead == 0xf4) {
      more = 3;
      high = 0x8f;  // beyond U+10FFFF
    } else {
      return lex_fail(bad_utf8, p);
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if (p == end_ || byte(*p) < low || byte(*p) > high) return lex_fail(bad_utf8, p);
      low = 0x80;
      high = 0xbf;
    }
    return true;
  }

  bool hex4(const char*& p, std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i, ++p) {
      const int h = p == end_ ? -1 : hex_digit(*p);
      if (h < 0) return lex_fail(bad_hex, p);
      cp = cp << 4 | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // The escape at p (its backslash), decoded onto scratch_.
  bool escape(const char*& p) {
    ++p;
    if (p == end_) return lex_fail(bad_escape, p);
    const char c = *p++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        scratch_ += c;
        return true;
      case 'b':
        scratch_ += '\b';
        return true;
      case 'f':
        scratch_ += '\f';
        return true;
      case 'n':
        scratch_ += '\n';
        return true;
      case 'r':
        scratch_ += '\r';
        return true;
      case 't':
        scratch_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return lex_fail(bad_escape, p - 1);
    }
    std::uint32_t cp = 0;
    if (!hex4(p, cp)) return false;
    if (cp >= 0xdc00 && cp <= 0xdfff) return lex_fail(lone_low, p - 1);
    if (cp >= 0xd800 && cp <= 0xdbff) {
      if (p == end_ || *p != '\\') return lex_fail(lone_high, p);
      ++p;
      if (p == end_ || *p != 'u') return lex_fail(lone_high, p);
      ++p;
      std::uint32_t low = 0;
      if (!hex4(p, low)) return false;
      if (low < 0xdc00 || low > 0xdfff) return lex_fail(lone_high, p - 1);
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(scratch_, cp);
    return true;
  }

  // The number token at p_ (a '-' or a digit), checked but not converted.
  bool number_token(NumberText& n) {
    token_text_ = p_;
    const char* p = p_;
    n.begin = p;
    n.negative = *p == '-';
    if (n.negative) {
      ++p;
      if (p == end_ || !is_digit(*p))
        return lex_fail("invalid number; expected digit after '-'", p);
    }
    if (*p == '0') {
      ++p;  // a leading zero stands alone: "01" is two numbers
    } else {
      while (p != end_ && is_digit(*p))
        ++p;
    }
    n.integer = true;
    if (p != end_ && *p == '.') {
      n.integer = false;
      ++p;
      if (p == end_ || !is_digit(*p))
        return lex_fail("invalid number; expected digit after '.'", p);
      while (p != end_ && is_digit(*p))
        ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      n.integer = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) {
        ++p;
        if (p == end_ || !is_digit(*p)) {
          return lex_fail("invalid number; expected digit after exponent sign", p);
        }
      } else if (p == end_ || !is_digit(*p)) {
        return lex_fail("invalid number; expected '+', '-', or digit after exponent", p);
      }
      while (p != end_ && is_digit(*p))
        ++p;
    }
    n.end = p;
    p_ = p;
    return true;
  }

  // The token at p_ read whole for a message: its kind and last byte, or
  // nothing when it is malformed (and the fault is recorded).
  std::optional<Token> scan_token(const char*& last) {
    last = p_;
    if (p_ == end_) return Token::end_of_input;
    Token found = Token::none;
    switch (*p_) {
      case '[':
        return Token::begin_array;
      case '{':
        return Token::begin_object;
      case ']':
        return Token::end_array;
      case '}':
        return Token::end_object;
      case ':':
        return Token::name_separator;
      case ',':
        return Token::value_separator;
      case 't':
        if (!literal("true")) return std::nullopt;
        found = Token::literal_true;
        break;
      case 'f':
        if (!literal("false")) return std::nullopt;
        found = Token::literal_false;
        break;
      case 'n':
        if (!literal("null")) return std::nullopt;
        found = Token::literal_null;
        break;
      case '"': {
        std::string_view s;
        if (!string_token(s)) return std::nullopt;
        found = Token::string;
        break;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        NumberText n{};
        if (!number_token(n)) return std::nullopt;
        found = Token::number;
        break;
      }
      default:
        lex_fail("invalid literal", p_);
        return std::nullopt;
    }
    last = p_ - 1;
    return found;
  }

  // ---- values ----------------------------------------------------------------

  // Where a value goes: the root, or a new entry on its parent's scratch.
  // Containers take theirs only once their children are done, since those
  // grow the scratch that holds it.
  struct Slot {
    enum Kind : std::uint8_t { root, item, member } kind;
    std::string_view key;  // of a member
  };

  Value& take(const Slot& slot) {
    switch (slot.kind) {
      case Slot::item:
        return values_.emplace_back();
      case Slot::member:
        return members_
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(slot.key), std::tuple<>())
            .second;
      case Slot::root:
        break;
    }
    return root_;
  }

  template <std::size_t I, class... A>
  void put(const Slot& slot, Position at, A&&... args) {
    Value& v = take(slot);
    v.data_.template emplace<I>(std::forward<A>(args)...);
    v.position_ = at;
  }

  bool value(const Slot& place, std::size_t depth) {
    if (p_ == end_) return unexpected("value", Token::literal_or_value);
    const Position at = here();
    switch (*p_) {
      case '{':
        if (depth == max_depth) return too_deep();
        return object(place, depth + 1, at);
      case '[':
        if (depth == max_depth) return too_deep();
        return array(place, depth + 1, at);
      case '"': {
        std::string_view s;
        if (!string_token(s)) return syntax_error("value", Token::none);
        put<Value::string_>(place, at, s);
        return true;
      }
      case 't':
        if (!literal("true")) return syntax_error("value", Token::none);
        put<Value::boolean_>(place, at, true);
        return true;
      case 'f':
        if (!literal("false")) return syntax_error("value", Token::none);
        put<Value::boolean_>(place, at, false);
        return true;
      case 'n':
        if (!literal("null")) return syntax_error("value", Token::none);
        put<Value::null_>(place, at);
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(place, at);
      case ']':
      case '}':
      case ':':
      case ',':
        return unexpected("value", Token::literal_or_value);
      default:
        lex_fail("invalid literal", p_);
        return syntax_error("value", Token::none);
    }
  }

  bool too_deep() {
    return fail("nested deeper than " + std::to_string(max_depth) + " levels", p_);
  }

  bool number(const Slot& place, Position at) {
    NumberText n{};
    if (!number_token(n)) return syntax_error("value", Token::none);
    if (n.integer) {
      // Up to 19 digits always fit; a 20th may not; more never do.
      const char* d = n.begin + (n.negative ? 1 : 0);
      const auto digits = n.end - d;
      if (digits <= 20) {
        std::uint64_t u = 0;
        const char* const safe_end = d + std::min<std::ptrdiff_t>(digits, 19);
        for (; d != safe_end; ++d)
          u = u * 10 + static_cast<unsigned>(*d - '0');
        bool fits = true;
        if (d != n.end) {
          const auto last = static_cast<unsigned>(*d - '0');
          fits = u <= (std::numeric_limits<std::uint64_t>::max() - last) / 10;
          u = u * 10 + last;
        }
        constexpr auto int64_max =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (fits && !n.negative) {
          if (u <= int64_max) {
            put<Value::int64_>(place, at, static_cast<std::int64_t>(u));
          } else {
            put<Value::uint64_>(place, at, u);
          }
          return true;
        }
        if (fits && u <= int64_max + 1) {
          // -(2^63) is the one magnitude with no positive int64.
          put<Value::int64_>(place, at,
                             u == int64_max + 1 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(u));
          return true;
        }
      }
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(n.begin, n.end, d);
    if (ec == std::errc::result_out_of_range && !at_least_one(n)) {
      d = n.negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != n.end) {
      return fail("number overflow parsing '" + std::string(n.begin, n.end) + "'", n.end - 1);
    }
    put<Value::double_>(place, at, d);
    return true;
  }

  bool array(const Slot& place, std::size_t depth, Position at) {
    ++p_;
    skip_space();
    const std::size_t first = values_.size();
    const Slot slot{Slot::item, {}};
    if (p_ == end_ || *p_ != ']') {
      for (;;) {
        if (!value(slot, depth)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ',') break;
        ++p_;
        skip_space();
      }
      if (p_ == end_ || *p_ != ']') return unexpected("array", Token::end_array);
    }
    const Position end = here();
    ++p_;
    const auto from = values_.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<Value> items(std::make_move_iterator(from), std::make_move_iterator(values_.end()));
    values_.erase(from, values_.end());
    put<Value::array_>(place, at, Value::ArrayData{std::move(items), end});
    return true;
  }

  bool object(const Slot& place, std::size_t depth, Position at) {
    ++p_;
    skip_space();
    const std::size_t first = members_.size();
    std::unique_ptr<std::unordered_set<std::string>> keys;  // made once the object grows large
    std::string_view key;
    std::string escaped_key;  // a key that was escaped lives here, off the shared scratch
    if (p_ == end_ || *p_ != '}') {
      for (;;) {
        if (p_ == end_ || *p_ != '"') return unexpected("object key", Token::string);
        const char* const key_at = p_;
        if (!string_token(key)) return syntax_error("object key", Token::string);
        if (is_duplicate(key, first, keys)) {
          return fail("duplicate field `" + std::string(key) + "`", key_at);
        }
        if (key.data() == scratch_.data()) {
          escaped_key = key;
          key = escaped_key;
        }
        skip_space();
        if (p_ == end_ || *p_ != ':') return unexpected("object separator", Token::name_separator);
        ++p_;
        skip_space();
        if (!value(Slot{Slot::member, key}, depth)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ',') break;
        ++p_;
        skip_space();
      }
      if (p_ == end_ || *p_ != '}') return unexpected("object", Token::end_object);
    }
    const Position end = here();
    ++p_;
    const auto from = members_.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<Member> members(std::make_move_iterator(from),
                                std::make_move_iterator(members_.end()));
    members_.erase(from, members_.end());
    put<Value::object_>(place, at, Value::ObjectData{std::move(members), end});
    return true;
  }

  // Small objects are searched; large ones get a set, so that a hostile
  // object with many members costs linear time, not quadratic.
  bool is_duplicate(std::string_view key, std::size_t first,
                    std::unique_ptr<std::unordered_set<std::string>>& keys) {
    constexpr std::size_t search_limit = 16;
    const auto from = members_.begin() + static_cast<std::ptrdiff_t>(first);
    if (members_.size() - first < search_limit) {
      return std::any_of(from, members_.end(), [&](const Member& m) { return m.first == key; });
    }
    if (!keys) {
      keys = std::make_unique<std::unordered_set<std::string>>();
      for (auto m = from; m != members_.end(); ++m)
        keys->insert(m->first);
    }
    return !keys->emplace(key).second;
  }

  const char* const begin_;
  const char* const end_;
  const char* p_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  const char* token_text_;  // where the latest string or number began: "last read" starts there
  Value root_;
  std::vector<Value> values_;    // children of the open arrays, innermost last
  std::vector<Member> members_;  // members of the open objects, innermost last
  std::string scratch_;          // the latest escaped string, decoded
  std::string_view lex_what_;
  const char* lex_at_ = nullptr;
  std::string message_;
  const char* error_at_ = nullptr;
};

std::expected<Value, Error> parse(std::string_view text) {
  return Parser(text).run();
}

Error error_at(const Value& at, std::string_view what) {
  return Error{std::string(what) + at_text(at.position())};
}

}  // namespace json
