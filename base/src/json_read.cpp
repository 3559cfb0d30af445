// Parsing is nlohmann-json's SAX parser; this file only builds the tree and
// adds what it lacks: positions, duplicate-key refusal and a depth limit.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace json {
namespace {

// Line and column of bytes of one text (1-based, columns in bytes). The
// parser asks for positions in increasing order, so each call only scans the
// bytes since the previous one; an earlier offset starts again from the top.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}

  Position at(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (std::size_t i = scanned_; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line_;
        line_start_ = i + 1;
      }
    }
    scanned_ = offset;
    return {static_cast<std::uint32_t>(line_),
            static_cast<std::uint32_t>(offset - line_start_ + 1)};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

std::string at_text(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// An input iterator that publishes how far the parser has read, so that the
// SAX callbacks can tell where each token lies.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.p_ == b.p_;
  }

 private:
  const char* p_;
  const char** cursor_;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Builds the tree from SAX events. Between two events the text holds only
// white space and at most one separator, which gives each token's start.
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit Builder(std::string_view text) : text_(text), cursor_(text.data()), end_(text.data()) {}

  const char** cursor() { return &cursor_; }

  bool null() { return add(Value(nullptr), token_start()); }
  bool boolean(bool b) { return add(Value(b), token_start()); }
  bool number_integer(number_integer_t i) { return add_number(Value(i)); }
  bool number_unsigned(number_unsigned_t u) { return add_number(Value(u)); }
  // nlohmann refuses non-finite numbers itself ("number overflow").
  bool number_float(number_float_t d, const string_t& /*text*/) { return add_number(Value(d)); }
  bool string(string_t& s) { return add(Value(std::move(s)), token_start()); }
  bool binary(binary_t& /*unused*/) { return fail("binary values are not JSON", token_start()); }

  bool start_object(std::size_t /*unused*/) { return open(Value::object()); }
  bool start_array(std::size_t /*unused*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    const std::size_t start = token_start();
    if (is_duplicate(stack_.back(), k)) return fail("duplicate field `" + k + "`", start);
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t offset, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    if (error_) return false;  // ours came first
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at
    // line 1, column 2: <description>"; keep the description, and give the
    // position in our own form.
    std::string_view what = ex.what();
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
      what.remove_prefix(bracket + 2);
    }
    if (const auto column = what.find("column "); column != std::string_view::npos) {
      if (const auto colon = what.find(": ", column); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    // The offset counts the bytes read, the last of which is the culprit.
    return fail(std::string(what), offset == 0 ? 0 : offset - 1);
  }

  std::expected<Value, Error> result(bool ok) {
    if (!ok || error_) {
      return std::unexpected(error_ ? std::move(*error_) : Error{"unreadable document"});
    }
    return std::move(root_);
  }

 private:
  // Offset of the first byte of the token just read by the parser.
  std::size_t token_start() {
    const char* p = end_;
    while (p < cursor_ && is_space(*p))
      ++p;
    if (p < cursor_ && (*p == ',' || *p == ':')) {
      ++p;
      while (p < cursor_ && is_space(*p))
        ++p;
    }
    end_ = cursor_;
    return static_cast<std::size_t>(p - text_.data());
  }

  // A number is only known to end when the next byte has been read; that
  // byte belongs to the next token.
  bool add_number(Value v) {
    const char* read_up_to = cursor_;
    if (cursor_ > text_.data() && !is_number_char(cursor_[-1])) --cursor_;
    const std::size_t start = token_start();
    cursor_ = read_up_to;
    return add(std::move(v), start);
  }

  Position where(std::size_t offset) { return lines_.at(offset); }

  bool add(Value v, std::size_t start) {
    v.position_ = where(start);
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.items_.push_back(std::move(v));
    } else {
      parent.members_.emplace_back(std::move(pending_key_), std::move(v));
    }
    return true;
  }

  bool open(Value container) {
    const std::size_t start = token_start();
    if (stack_.size() >= max_depth) {
      return fail("nested deeper than " + std::to_string(max_depth) + " levels", start);
    }
    add(std::move(container), start);
    Value* opened = nullptr;
    if (stack_.empty()) {
      opened = &root_;
    } else {
      Value& parent = *stack_.back().value;
      opened = parent.is_array() ? &parent.items_.back() : &parent.members_.back().second;
    }
    stack_.push_back({opened, {}});
    return true;
  }

  bool close() {
    stack_.back().value->end_position_ = where(token_start());
    stack_.pop_back();
    return true;
  }

  bool fail(std::string message, std::size_t offset) {
    error_ = Error{std::move(message) + at_text(where(offset))};
    return false;
  }

  std::string_view text_;
  LineCounter lines_{text_};
  const char* cursor_;  // one past the last byte the parser has read
  const char* end_;     // end of the previous token
  Value root_;
  struct Open {
    Value* value;
    std::unordered_set<std::string> keys;  // filled once the object grows large
  };

  // Small objects are searched; large ones get a set, so that a hostile
  // object with many members costs linear time, not quadratic.
  static bool is_duplicate(Open& open, const std::string& key) {
    constexpr std::size_t search_limit = 16;
    const auto& members = open.value->members_;
    if (members.size() < search_limit) return open.value->find(key) != nullptr;
    if (open.keys.empty()) {
      for (const Member& m : members)
        open.keys.insert(m.first);
    }
    return !open.keys.insert(key).second;
  }

  std::vector<Open> stack_;
  std::string pending_key_;
  std::optional<Error> error_;
};

std::expected<Value, Error> parse(std::string_view text) {
  Builder builder(text);
  const char* begin = text.data();
  TrackingIterator first(begin, builder.cursor());
  TrackingIterator last(begin + text.size(), builder.cursor());
  const bool ok =
      nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  return builder.result(ok);
}

Error error_at(const Value& at, std::string_view what) {
  return Error{std::string(what) + at_text(at.position())};
}

}  // namespace json
