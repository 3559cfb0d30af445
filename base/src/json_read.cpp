// Parsing is nlohmann-json's SAX parser; this file only builds the tree and
// adds what it lacks: positions, duplicate-key refusal and a depth limit.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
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
    const char* p = text_.data() + scanned_;
    const char* const end = text_.data() + offset;
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      p = static_cast<const char*>(nl) + 1;
      ++line_;
      line_start_ = static_cast<std::size_t>(p - text_.data());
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
//
// The children of every open container wait on one scratch stack (values for
// arrays, members for objects) and move into an exactly sized vector when the
// container closes, so no child vector grows by doubling.
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit Builder(std::string_view text) : text_(text), cursor_(text.data()), end_(text.data()) {}

  const char** cursor() { return &cursor_; }

  bool null() { return add(token_start(), nullptr); }
  bool boolean(bool b) { return add(token_start(), b); }
  bool number_integer(number_integer_t i) { return add(number_start(), i); }
  bool number_unsigned(number_unsigned_t u) { return add(number_start(), u); }
  // nlohmann refuses non-finite numbers itself ("number overflow").
  bool number_float(number_float_t d, const string_t& /*text*/) { return add(number_start(), d); }
  // Copied, not moved: the lexer's buffer then keeps its capacity.
  bool string(string_t& s) { return add(token_start(), std::string_view(s)); }
  bool binary(binary_t& /*unused*/) { return fail("binary values are not JSON", token_start()); }

  bool start_object(std::size_t /*unused*/) { return open(true); }
  bool start_array(std::size_t /*unused*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    const std::size_t start = token_start();
    if (is_duplicate(k)) return fail("duplicate field `" + k + "`", start);
    pending_key_.swap(k);  // the lexer clears it before the next token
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
  std::size_t token_start() { return token_start(cursor_); }

  // `cursor`: one past the last byte of the token.
  std::size_t token_start(const char* cursor) {
    const char* p = end_;
    while (p < cursor && is_space(*p))
      ++p;
    if (p < cursor && (*p == ',' || *p == ':')) {
      ++p;
      while (p < cursor && is_space(*p))
        ++p;
    }
    end_ = cursor;
    return static_cast<std::size_t>(p - text_.data());
  }

  // A number is only known to end when the next byte has been read; that
  // byte belongs to the next token.
  std::size_t number_start() {
    const char* cursor = cursor_;
    if (cursor > text_.data() && !is_number_char(cursor[-1])) --cursor;
    return token_start(cursor);
  }

  Position where(std::size_t offset) { return lines_.at(offset); }

  // Where a value goes: the root, or the end of its parent's scratch.
  enum class Place : std::uint8_t { root, values, members };

  Place next_place() const {
    if (stack_.empty()) return Place::root;
    return stack_.back().object ? Place::members : Place::values;
  }

  template <class A>
  bool add(std::size_t start, A&& arg) {
    const Position at = where(start);
    Value* v = nullptr;
    switch (next_place()) {
      case Place::root:
        v = &(root_ = Value(std::forward<A>(arg)));
        break;
      case Place::values:
        v = &values_.emplace_back(std::forward<A>(arg));
        break;
      case Place::members:
        v = &members_
                 .emplace_back(std::piecewise_construct, std::forward_as_tuple(pending_key_),
                               std::forward_as_tuple(std::forward<A>(arg)))
                 .second;
        break;
    }
    v->position_ = at;
    return true;
  }

  bool open(bool object) {
    const std::size_t start = token_start();
    if (stack_.size() >= max_depth) {
      return fail("nested deeper than " + std::to_string(max_depth) + " levels", start);
    }
    // A null stands in the parent's scratch until the container closes.
    const Place place = next_place();
    add(start, nullptr);
    const std::size_t slot = place == Place::values ? values_.size() - 1 : members_.size() - 1;
    stack_.push_back({object, place, slot, object ? members_.size() : values_.size(), {}});
    return true;
  }

  bool close() {
    const Position end = where(token_start());
    Open& open = stack_.back();
    // The slot lies outside the children's range, so it stays put meanwhile.
    Value& slot = open.place == Place::root     ? root_
                  : open.place == Place::values ? values_[open.slot]
                                                : members_[open.slot].second;
    if (open.object) {
      const auto first = members_.begin() + static_cast<std::ptrdiff_t>(open.first);
      slot.data_.emplace<Value::object_>(
          Value::ObjectData{std::vector<Member>(std::make_move_iterator(first),
                                                std::make_move_iterator(members_.end())),
                            end});
      members_.erase(first, members_.end());
    } else {
      const auto first = values_.begin() + static_cast<std::ptrdiff_t>(open.first);
      slot.data_.emplace<Value::array_>(
          Value::ArrayData{std::vector<Value>(std::make_move_iterator(first),
                                              std::make_move_iterator(values_.end())),
                           end});
      values_.erase(first, values_.end());
    }
    stack_.pop_back();
    return true;
  }

  bool fail(std::string message, std::size_t offset) {
    error_ = Error{std::move(message) + at_text(where(offset))};
    return false;
  }

  struct Open {
    bool object;
    Place place;        // where the container itself waits
    std::size_t slot;   // its index there
    std::size_t first;  // its first child in values_ or members_
    std::unique_ptr<std::unordered_set<std::string>> keys;  // made once the object grows large
  };

  // Small objects are searched; large ones get a set, so that a hostile
  // object with many members costs linear time, not quadratic.
  bool is_duplicate(const std::string& key) {
    constexpr std::size_t search_limit = 16;
    Open& open = stack_.back();
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(open.first);
    if (members_.end() - first < static_cast<std::ptrdiff_t>(search_limit)) {
      return std::any_of(first, members_.end(), [&](const Member& m) { return m.first == key; });
    }
    if (!open.keys) {
      open.keys = std::make_unique<std::unordered_set<std::string>>();
      for (auto m = first; m != members_.end(); ++m)
        open.keys->insert(m->first);
    }
    return !open.keys->insert(key).second;
  }

  std::string_view text_;
  LineCounter lines_{text_};
  const char* cursor_;  // one past the last byte the parser has read
  const char* end_;     // end of the previous token
  Value root_;
  std::vector<Open> stack_;
  std::vector<Value> values_;    // children of the open arrays, innermost last
  std::vector<Member> members_;  // members of the open objects, innermost last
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
