// A strict reader: recursive descent straight over the bytes, building the
// tree in place. A quick look over the text first counts every container's
// children, so that each gets its block once, at its final size, and no
// value is ever moved. Nesting is bounded by max_depth, so the recursion is
// too.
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
#include "json_tree.hpp"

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

// The children of every container, in the order the containers open. Only
// brackets, commas and where strings end matter here; the read proper judges
// everything else. On a malformed text the counts are still at least the
// slots the read takes before it stops: up to the fault both see the same
// structure, a container's count is its commas plus one for any content, and
// one that never closes properly counts one more.
class ChildCounts {
 public:
  explicit ChildCounts(std::string_view text) {
    struct Open {
      char closer;
      std::size_t ordinal;
      std::size_t commas;
      bool any;
    };
    std::vector<Open> open;
    const auto close = [&](bool closed) {
      const Open& o = open.back();
      record(o.ordinal, o.commas + (o.any || !closed ? 1 : 0));
      open.pop_back();
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
      const char c = *p++;
      switch (c) {
        case '"':
          if (!open.empty()) open.back().any = true;
          p = string_end(p, end);
          break;
        case '[':
        case '{':
          if (!open.empty()) open.back().any = true;
          if (open.size() == max_depth) {
            p = end;  // the read stops at this one
            break;
          }
          open.push_back({c == '[' ? ']' : '}', small_.size(), 0, false});
          small_.push_back(0);
          break;
        case ']':
        case '}':
          if (open.empty()) {
            p = end;  // the read stops here or before
            break;
          }
          close(c == open.back().closer);  // a wrong bracket fails the read in there
          break;
        case ',':
          if (!open.empty()) ++open.back().commas;
          break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
          break;
        default:
          if (!open.empty()) open.back().any = true;
          break;
      }
    }
    // Left open: the read fails inside, perhaps while it takes one more slot.
    while (!open.empty())
      close(false);
    std::ranges::sort(large_);
  }

  // Just past the quote that closes the string whose text starts at `p` (the
  // end when there is none): the first quote behind an even run of
  // backslashes.
  static const char* string_end(const char* p, const char* end) {
    const char* const start = p;
    while (const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p))) {
      const char* const quote = static_cast<const char*>(q);
      const char* b = quote;
      while (b != start && b[-1] == '\\')
        --b;
      if ((quote - b) % 2 == 0) return quote + 1;
      p = quote + 1;
    }
    return end;
  }

  // The count of the next container the read opens.
  std::size_t next() {
    if (next_ >= small_.size()) std::abort();  // the read opened more than the look saw
    const std::size_t ordinal = next_++;
    if (small_[ordinal] != large) return small_[ordinal];
    if (next_large_ >= large_.size() || large_[next_large_].first != ordinal) std::abort();
    return large_[next_large_++].second;
  }

 private:
  static constexpr std::uint8_t large = 255;

  void record(std::size_t ordinal, std::size_t count) {
    if (count < large) {
      small_[ordinal] = static_cast<std::uint8_t>(count);
    } else {
      small_[ordinal] = large;
      large_.emplace_back(ordinal, count);
    }
  }

  std::vector<std::uint8_t> small_;  // one byte a container: most have few children
  std::vector<std::pair<std::size_t, std::size_t>> large_;  // (ordinal, count), sorted
  std::size_t next_ = 0;
  std::size_t next_large_ = 0;
};

}  // namespace

class Parser {
 public:
  Parser(std::string_view text, ParseOptions options)
      : end_positions_(options.end_positions),
        front_(options.end_positions ? sizeof(Position) : 0),
        begin_(text.data()),
        end_(text.data() + text.size()),
        p_(begin_),
        line_start_(begin_),
        token_text_(begin_),
        counts_(text) {}

  std::expected<Value, Error> run() {
    if (!byte_order_mark()) return failure();
    skip_space();
    if (!value(root_, 0)) return failure();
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

  // ---- building in place ------------------------------------------------------

  // The root owns its block (and with it the arena); everything below lives
  // in the arena.
  bool is_root(const Value& v) const { return &v == &root_; }

  static void put(Value& out, Value::Tag tag, std::uint64_t bits, Position at) {
    out.head_ = tag;
    out.bits_ = bits;
    out.set_position(at);
  }

  void put_text(Value& out, std::string_view s, Position at) {
    if (s.size() <= sizeof out.bits_ || is_root(out)) {
      out = Value(s);
    } else {
      auto* p = static_cast<std::size_t*>(arena_->allocate(sizeof(std::size_t) + s.size()));
      *p = s.size();
      std::memcpy(p + 1, s.data(), s.size());
      out.head_ = Value::text_ | Value::borrowed_ << 4;
      out.bits_ = reinterpret_cast<std::uintptr_t>(p);
    }
    out.set_position(at);
  }

  Key key_of(std::string_view s) {
    if (s.size() <= Key::inline_size) return Key::borrowed(s.data(), s.size());
    auto* p = static_cast<char*>(arena_->allocate(s.size()));
    std::memcpy(p, s.data(), s.size());
    return Key::borrowed(p, s.size());
  }

  // Room for a container's `count` children, or none. The root's block is
  // on the heap and takes the arena; its children are made empty at once,
  // for its destructor should the read fail. Below the root a child is made
  // only as it is read: nothing in the arena is ever destroyed or read after
  // a failure. A small container points at its first child with the count
  // beside, a larger one at a block in the arena. Where ends are kept, each
  // container's arena part has room for its end in front.
  template <class T>
  T* open_container(Value& out, Value::Tag tag, std::size_t count, Position at) {
    put(out, tag, 0, at);
    if (is_root(out)) {
      if (count == 0) return nullptr;
      detail::Block* const b = root_block<T>(count);
      out.bits_ = reinterpret_cast<std::uintptr_t>(b);
      return fill<T>(b->elements<T>(), count);
    }
    out.head_ |= Value::borrowed_ << 4;
    if (count == 0) return nullptr;
    const std::size_t front = front_;
    if (count <= Value::max_counted_) {
      // The arena's 8-byte alignment leaves the low bits free for the count.
      char* const first = static_cast<char*>(arena_->allocate(front + count * sizeof(T))) + front;
      out.bits_ = reinterpret_cast<std::uintptr_t>(first) + (count - 1);
      out.head_ |= Value::counted_ << 4;
      return reinterpret_cast<T*>(first);
    }
    char* const raw =
        static_cast<char*>(arena_->allocate(front + sizeof(detail::Block) + count * sizeof(T)));
    auto* const b = new (raw + front) detail::Block{count};
    out.bits_ = reinterpret_cast<std::uintptr_t>(b);
    return b->elements<T>();
  }

  template <class T>
  detail::Block* root_block(std::size_t count) {
    detail::Block* const b = new_heap_block<T>(count);
    prefix_of(b)->keeper = owned_arena_.release();
    b->size = count;
    return b;
  }

  template <class T>
  static T* fill(T* e, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if constexpr (std::is_same_v<T, Member>) {
        new (e + i) Member(Key(), Value());
      } else {
        new (e + i) Value();
      }
    }
    return e;
  }

  // Where the closing bracket stood, when ends are kept. An empty container
  // gets a block for it only when its brackets are not adjacent.
  template <class T>
  void close_container(Value& out, Position at, Position end) {
    if (!end_positions_) return;
    out.head_ |= Value::ended_ << 4;
    if (out.bits_ == 0) {
      if (end.line == at.line && end.column == at.column + 1) return;
      if (is_root(out)) {
        out.bits_ = reinterpret_cast<std::uintptr_t>(root_block<T>(0));
      } else {
        char* const raw =
            static_cast<char*>(arena_->allocate(sizeof(Position) + sizeof(detail::Block)));
        out.bits_ = reinterpret_cast<std::uintptr_t>(new (raw + sizeof(Position)) detail::Block{});
      }
    }
    *end_before(out.address()) = end;
  }

  bool value(Value& out, std::size_t depth) {
    if (p_ == end_) return unexpected("value", Token::literal_or_value);
    const Position at = here();
    switch (*p_) {
      case '{':
        if (depth == max_depth) return too_deep();
        return object(out, depth + 1, at);
      case '[':
        if (depth == max_depth) return too_deep();
        return array(out, depth + 1, at);
      case '"': {
        std::string_view s;
        if (!string_token(s)) return syntax_error("value", Token::none);
        put_text(out, s, at);
        return true;
      }
      case 't':
        if (!literal("true")) return syntax_error("value", Token::none);
        put(out, Value::true_, 0, at);
        return true;
      case 'f':
        if (!literal("false")) return syntax_error("value", Token::none);
        put(out, Value::false_, 0, at);
        return true;
      case 'n':
        if (!literal("null")) return syntax_error("value", Token::none);
        put(out, Value::null_, 0, at);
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
        return number(out, at);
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

  bool number(Value& out, Position at) {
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
            put(out, Value::int64_, u, at);
          } else {
            put(out, Value::uint64_, u, at);
          }
          return true;
        }
        if (fits && u <= int64_max + 1) {
          // -(2^63) is the one magnitude with no positive int64.
          const std::int64_t i = u == int64_max + 1 ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(u);
          put(out, Value::int64_, static_cast<std::uint64_t>(i), at);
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
    put(out, Value::double_, Value::bits_of(d), at);
    return true;
  }

  bool array(Value& out, std::size_t depth, Position at) {
    const std::size_t count = counts_.next();
    auto* const items = open_container<Value>(out, Value::array_, count, at);
    ++p_;
    skip_space();
    std::size_t filled = 0;
    if (p_ == end_ || *p_ != ']') {
      for (;;) {
        if (filled == count) std::abort();  // the counts fell short of the read
        // Over the root's own empty child, too: that one holds nothing.
        if (!value(*new (items + filled++) Value(), depth)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ',') break;
        ++p_;
        skip_space();
      }
      if (p_ == end_ || *p_ != ']') return unexpected("array", Token::end_array);
    }
    if (filled != count) std::abort();
    close_container<Value>(out, at, here());
    ++p_;
    return true;
  }

  bool object(Value& out, std::size_t depth, Position at) {
    const std::size_t count = counts_.next();
    auto* const members = open_container<Member>(out, Value::object_, count, at);
    ++p_;
    skip_space();
    std::size_t filled = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> keys;  // made once the object grows large
    if (p_ == end_ || *p_ != '}') {
      for (;;) {
        if (p_ == end_ || *p_ != '"') return unexpected("object key", Token::string);
        const char* const key_at = p_;
        std::string_view key;
        if (!string_token(key)) return syntax_error("object key", Token::string);
        if (filled == count) std::abort();  // the counts fell short of the read
        if (is_duplicate(key, members, filled, keys)) {
          return fail("duplicate field `" + std::string(key) + "`", key_at);
        }
        Member& m = *new (members + filled++) Member(key_of(key), Value());
        if (keys) keys->insert(m.first.view());
        skip_space();
        if (p_ == end_ || *p_ != ':') return unexpected("object separator", Token::name_separator);
        ++p_;
        skip_space();
        if (!value(m.second, depth)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ',') break;
        ++p_;
        skip_space();
      }
      if (p_ == end_ || *p_ != '}') return unexpected("object", Token::end_object);
    }
    if (filled != count) std::abort();
    close_container<Member>(out, at, here());
    ++p_;
    return true;
  }

  // Small objects are searched; large ones get a set, so that a hostile
  // object with many members costs linear time, not quadratic.
  static bool is_duplicate(std::string_view key, const Member* members, std::size_t filled,
                           std::unique_ptr<std::unordered_set<std::string_view>>& keys) {
    constexpr std::size_t search_limit = 16;
    if (filled < search_limit) {
      return std::any_of(members, members + filled,
                         [&](const Member& m) { return m.first == key; });
    }
    if (!keys) {
      keys = std::make_unique<std::unordered_set<std::string_view>>();
      for (std::size_t i = 0; i < filled; ++i)
        keys->insert(members[i].first.view());
    }
    return keys->contains(key);
  }

  const bool end_positions_;
  const std::size_t front_;  // room for an end in front of a container's parts
  const char* const begin_;
  const char* const end_;
  const char* p_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  const char* token_text_;  // where the latest string or number began: "last read" starts there
  ChildCounts counts_;
  std::unique_ptr<Arena> owned_arena_ = std::make_unique<Arena>();  // until the root takes it
  Arena* const arena_ = owned_arena_.get();
  Value root_;
  std::string scratch_;  // the latest escaped string, decoded
  std::string_view lex_what_;
  const char* lex_at_ = nullptr;
  std::string message_;
  const char* error_at_ = nullptr;
};

std::expected<Value, Error> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

Error error_at(const Value& at, std::string_view what) {
  return Error{std::string(what) + at_text(at.position())};
}

}  // namespace json
