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
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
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

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}                                    // NOLINT(google-explicit-constructor)
  Value(bool b) : data_(std::in_place_index<boolean_>, b) {}  // NOLINT(google-explicit-constructor)
  Value(double d)
      : data_(std::in_place_index<double_>, d) {}  // NOLINT(google-explicit-constructor)
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
      Value(I i)  // NOLINT(google-explicit-constructor)
  {
    if constexpr (std::is_signed_v<I>) {
      data_.template emplace<int64_>(i);
    } else {
      data_.template emplace<uint64_>(i);
    }
  }
  Value(std::string s)  // NOLINT(google-explicit-constructor)
      : data_(std::in_place_index<string_>, std::move(s)) {}
  Value(std::string_view s)
      : data_(std::in_place_index<string_>, s) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s)
      : data_(std::in_place_index<string_>, s) {}  // NOLINT(google-explicit-constructor)

  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return kinds_[data_.index()]; }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::number; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Unchecked access: calling the wrong one is a programming error.
  bool as_bool() const;
  double as_number() const;
  const std::string& as_string() const;
  std::span<const Value> items() const;
  std::span<const Member> members() const;  // in document order

  // The number as written, when it was an integer literal (or built from one).
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;

  // Object member by key; nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;

  // Building. `set` replaces a member of the same key in place.
  Value& push(Value item);
  Value& set(std::string key, Value value);

  // Where the value starts in the parsed text; for objects and arrays also
  // where they end (the closing bracket).
  Position position() const { return position_; }
  Position end_position() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Parser;

  // Only containers carry an end, so it lives with their children.
  struct ArrayData {
    std::vector<Value> items;
    Position end;
  };
  struct ObjectData {
    std::vector<Member> members;
    Position end;
  };
  // An integer keeps its literal form; its double is computed when asked for.
  enum Index : std::uint8_t { null_, boolean_, double_, int64_, uint64_, string_, array_, object_ };
  static constexpr Kind kinds_[] = {Kind::null,   Kind::boolean, Kind::number, Kind::number,
                                    Kind::number, Kind::string,  Kind::array,  Kind::object};

  std::variant<std::monostate, bool, double, std::int64_t, std::uint64_t, std::string, ArrayData,
               ObjectData>
      data_;
  Position position_;
};

// Parses a whole document (surrounding white space allowed).
std::expected<Value, Error> parse(std::string_view text);

enum class KeyOrder : std::uint8_t { as_given, sorted };
std::string write_compact(const Value& value, KeyOrder order = KeyOrder::as_given);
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
  template <class T>
  std::expected<T, Error> get_or(std::string_view key, T fallback) const {
    auto r = get_optional<T>(key);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r).value_or(std::move(fallback));
  }

  const Value& value() const { return *value_; }

 private:
  explicit Object(const Value& value) : value_(&value) {}
  const Value* value_;
};

// Fails with a type error unless `value` is an array.
std::expected<std::span<const Value>, Error> read_array(const Value& value);

}  // namespace json
