// The one JSON layer of the program: every document it reads or writes goes
// through here.
//
// Reading is strict: a key given twice in one object, trailing text, invalid
// UTF-8 or nesting deeper than `max_depth` refuse the document. Every error
// message ends in " at line L column C" (1-based, columns counted in bytes),
// naming where the reader stood.
//
// Typed access (`read<T>`, `Object`) gives strict type errors in the same
// form, e.g. "invalid type: string \"1\", expected a number at line 2 column 15"
// or "missing field `nodes` at line 1 column 1".
//
// Writing: compact (optionally with keys sorted) and indented by two spaces.
// Floating-point numbers are written in the shortest form that reads back to
// the same double, always with a fraction or an exponent (120.0, 0.5, 1e21);
// integers stay integers; a non-finite number is written as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

struct Position {
  std::uint32_t line = 0;  // 0 for values built in code
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string message;
};

inline constexpr std::size_t max_depth = 256;

// Text held by a value or a key, viewed; it converts to std::string where
// one is wanted. Valid as long as the value (or key) lives and stays put.
class Text : public std::string_view {
 public:
  using std::string_view::string_view;
  constexpr Text(std::string_view s)
      : std::string_view(s) {}                               // NOLINT(google-explicit-constructor)
  operator std::string() const { return {data(), size()}; }  // NOLINT(google-explicit-constructor)
};

// An object member's key: up to 15 bytes inside, longer ones out of line.
class Key {
 public:
  Key() = default;
  Key(std::string_view s);                                 // NOLINT(google-explicit-constructor)
  Key(const char* s) : Key(std::string_view(s)) {}         // NOLINT(google-explicit-constructor)
  Key(const std::string& s) : Key(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
  Key(const Key& other) : Key(other.view()) {}
  Key(Key&& other) noexcept;
  Key& operator=(const Key& other);
  Key& operator=(Key&& other) noexcept;
  ~Key();

  Text view() const;
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  operator std::string() const { return view(); }       // NOLINT(google-explicit-constructor)
  friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }
  friend std::string operator+(std::string_view a, const Key& b) {
    std::string s(a);
    s += b.view();
    return s;
  }
  friend std::string operator+(const Key& a, std::string_view b) {
    std::string s(a.view());
    s += b;
    return s;
  }

 private:
  friend class Parser;
  static constexpr std::size_t inline_size = 15;
  // raw_[15] is the inline length, or one of these; far keys keep a pointer
  // and a size in the first bytes.
  static constexpr char far_owned = 0x40;
  static constexpr char far_borrowed = 0x41;  // in a parsed document's arena
  static Key borrowed(const char* data, std::size_t size);
  char mode() const { return raw_[inline_size]; }
  const char* far_data() const;
  std::size_t far_size() const;
  void release();

  char raw_[16] = {};
};

struct Member;
namespace detail {
struct Block;  // a container's parts, laid out in the implementation
}

// A value takes 16 bytes: a word holding its kind and where it starts, and a
// word holding the number, a short text, or a pointer to its text, items or
// members. A parsed document keeps everything below its root in one arena
// that the root owns; values built in code own their parts one by one.
// Below a parsed root a container of up to eight children has no header,
// so that whatever its shape a parsed tree takes at most about 8.5 bytes a
// byte of its text (ends not kept): n values take 2n - 1 bytes of text or
// more, and an 8-byte header comes only with nine children or more.
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}                                // NOLINT(google-explicit-constructor)
  Value(bool b) : head_(b ? true_ : false_) {}            // NOLINT(google-explicit-constructor)
  Value(double d) : head_(double_), bits_(bits_of(d)) {}  // NOLINT(google-explicit-constructor)
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
      Value(I i)  // NOLINT(google-explicit-constructor)
  {
    if constexpr (std::is_signed_v<I>) {
      head_ = int64_;
      bits_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(i));
    } else {
      head_ = uint64_;
      bits_ = static_cast<std::uint64_t>(i);
    }
  }
  Value(std::string_view s);  // NOLINT(google-explicit-constructor)
  Value(const std::string& s)
      : Value(std::string_view(s)) {}                   // NOLINT(google-explicit-constructor)
  Value(const char* s) : Value(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)

  Value(const Value& other);
  Value(Value&& other) noexcept : head_(other.head_), bits_(other.bits_) {
    other.head_ = 0;
    other.bits_ = 0;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value array(std::vector<Value> items = {});
  static Value object();
  static Value object(std::vector<Member> members);

  Kind kind() const { return kinds_[tag()]; }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::number; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Unchecked access: calling the wrong one is a programming error.
  bool as_bool() const;
  double as_number() const;
  Text as_string() const;
  std::span<const Value> items() const;
  std::span<const Member> members() const;  // in document order

  // The number as written, when it was an integer literal (or built from one).
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;

  // Object member by key; nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;

  // Building. `set` replaces a member of the same key in place.
  Value& push(Value item);
  Value& set(Key key, Value value);

  // Where the value starts in the parsed text; for objects and arrays also
  // where they end (the closing bracket), when the parse kept ends
  // (`ParseOptions::end_positions`), else {} as for values built in code.
  // Lines and columns past 268435455 read as 268435455.
  Position position() const;
  Position end_position() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Parser;
  using Block = detail::Block;

  // The first word: tag (4 bits), aux (4 bits), line (28 bits), column (28 bits).
  // aux is a short text's length, or flags on text and containers:
  // `borrowed_` when they live in a parsed document's arena, `counted_` when
  // the payload points straight at a small container's first child and
  // holds its count less one in the low bits (no header), `ended_` when the
  // container's end was kept (json_tree.hpp).
  enum Tag : std::uint8_t {
    null_,
    false_,
    true_,
    double_,
    int64_,
    uint64_,
    short_text_,  // up to 8 bytes inside bits_
    text_,
    array_,
    object_,
  };
  static constexpr std::uint64_t borrowed_ = 1;
  static constexpr std::uint64_t counted_ = 2;
  static constexpr std::uint64_t ended_ = 4;
  // Children sit at 8-byte boundaries, which leaves three bits for a count.
  static constexpr std::uint64_t count_bits_ = 7;
  static constexpr std::size_t max_counted_ = count_bits_ + 1;
  static constexpr Kind kinds_[16] = {Kind::null,   Kind::boolean, Kind::boolean, Kind::number,
                                      Kind::number, Kind::number,  Kind::string,  Kind::string,
                                      Kind::array,  Kind::object};

  static std::uint64_t bits_of(double d);
  Tag tag() const { return static_cast<Tag>(head_ & 0xf); }
  std::uint64_t aux() const { return (head_ >> 4) & 0xf; }
  void set_position(Position p);
  // Where the payload points: a counted container's first child, else its
  // block or text.
  std::uint64_t address() const { return (aux() & counted_) != 0 ? bits_ & ~count_bits_ : bits_; }
  const Block* block() const;
  template <class T>
  std::span<const T> elements() const;
  Block* owned_block();
  void release();

  std::uint64_t head_ = 0;
  std::uint64_t bits_ = 0;
};

struct Member {
  Member(Key k, Value v) : first(std::move(k)), second(std::move(v)) {}
  Key first;
  Value second;
  friend bool operator==(const Member& a, const Member& b) {
    return a.first.view() == b.first.view() && a.second == b.second;
  }
};

struct ParseOptions {
  // Keep where each object and array ends (Value::end_position), at 8 more
  // bytes a container; the program itself needs only where values start.
  bool end_positions = false;
};

// Parses a whole document (surrounding white space allowed).
std::expected<Value, Error> parse(std::string_view text, ParseOptions options = {});

enum class KeyOrder : std::uint8_t { as_given, sorted };
std::string write_compact(const Value& value, KeyOrder order = KeyOrder::as_given);
// The same, with every string value (not key) that `replace` maps written as
// its mapping instead: a changed copy written without making the copy.
using Replace = std::function<std::optional<std::string_view>(std::string_view)>;
std::string write_compact(const Value& value, KeyOrder order, const Replace& replace);
// Either, appended to `out`: a document put together from parts is then
// never held twice.
void append_compact(std::string& out, const Value& value, KeyOrder order,
                    const Replace* replace = nullptr);
// The length of what append_compact appends, to make room for it first: a
// large text grown by doubling is held twice for a moment.
std::size_t compact_size(const Value& value, KeyOrder order, const Replace* replace = nullptr);
std::string write_indented(const Value& value);

// The shortest text that reads back to `d`, always with a fraction or an
// exponent ("120.0", "1e21", "1.5e-7"); "null" when not finite.
std::string format_number(double d);

// ---- strict typed access -------------------------------------------------

// "<what> at line L column C", positioned at `at`.
Error error_at(const Value& at, std::string_view what);
// "invalid type: <found>, expected <expected> at line L column C".
Error type_error(const Value& found, std::string_view expected);

// Supported T: bool, double, float, std::string, std::string_view (valid as
// long as the value lives), and every integral type (integer literals only,
// range-checked).
template <class T>
std::expected<T, Error> read(const Value& value);

namespace detail {
std::expected<bool, Error> read_bool(const Value& value);
std::expected<double, Error> read_number(const Value& value);
std::expected<std::string_view, Error> read_string(const Value& value);
std::expected<std::int64_t, Error> read_int64(const Value& value, std::int64_t min,
                                              std::int64_t max);
std::expected<std::uint64_t, Error> read_uint64(const Value& value, std::uint64_t max);

// g++ 12's std::expected has no monadic operations yet; this is `transform`.
template <class T, class U>
std::expected<T, Error> convert(std::expected<U, Error>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<T>(*r);
}
}  // namespace detail

template <class T>
std::expected<T, Error> read(const Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::convert<T>(detail::read_number(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return detail::convert<T>(detail::read_string(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return detail::convert<T>(
        detail::read_int64(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else {
    static_assert(std::is_integral_v<T>, "json::read supports bool, numbers and strings");
    return detail::convert<T>(detail::read_uint64(value, std::numeric_limits<T>::max()));
  }
}

// An object's members, read strictly.
class Object {
 public:
  // Fails with a type error unless `value` is an object.
  static std::expected<Object, Error> of(const Value& value);

  // Null counts as absent everywhere here.
  const Value* find(std::string_view key) const;
  std::expected<const Value*, Error> required(std::string_view key) const;

  template <class T>
  std::expected<T, Error> get(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(std::move(v.error()));
    return read<T>(**v);
  }
  template <class T>
  std::expected<std::optional<T>, Error> get_optional(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) return std::optional<T>{};
    auto r = read<T>(*v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

  const Value& value() const { return *value_; }

 private:
  explicit Object(const Value& value) : value_(&value) {}
  const Value* value_;
};

// Fails with a type error unless `value` is an array.
std::expected<std::span<const Value>, Error> read_array(const Value& value);

}  // namespace json
