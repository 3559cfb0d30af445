#include <cstdlib>

#include "base/json.hpp"

namespace json {

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

namespace {
void expect_kind(const Value& v, Value::Kind kind) {
  // Unchecked accessors are for callers that looked at kind() first.
  if (v.kind() != kind) std::abort();
}
}  // namespace

bool Value::as_bool() const {
  expect_kind(*this, Kind::boolean);
  return bool_;
}

double Value::as_number() const {
  expect_kind(*this, Kind::number);
  return number_;
}

const std::string& Value::as_string() const {
  expect_kind(*this, Kind::string);
  return string_;
}

std::span<const Value> Value::items() const {
  expect_kind(*this, Kind::array);
  return items_;
}

std::span<const Member> Value::members() const {
  expect_kind(*this, Kind::object);
  return members_;
}

std::optional<std::int64_t> Value::as_int64() const {
  if (integer_ == Integer::signed_) return int_;
  if (integer_ == Integer::unsigned_ &&
      uint_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(uint_);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint64() const {
  if (integer_ == Integer::unsigned_) return uint_;
  if (integer_ == Integer::signed_ && int_ >= 0) return static_cast<std::uint64_t>(int_);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value& Value::push(Value item) {
  expect_kind(*this, Kind::array);
  return items_.emplace_back(std::move(item));
}

Value& Value::set(std::string key, Value value) {
  expect_kind(*this, Kind::object);
  for (Member& m : members_) {
    if (m.first == key) return m.second = std::move(value);
  }
  return members_.emplace_back(std::move(key), std::move(value)).second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return a.bool_ == b.bool_;
    case Value::Kind::number:
      if (a.integer_ != Value::Integer::none && b.integer_ != Value::Integer::none) {
        // Exact, also beyond 2^53; a signed and an unsigned form may be equal.
        const auto ai = a.as_int64();
        const auto bi = b.as_int64();
        if (ai && bi) return *ai == *bi;
        const auto au = a.as_uint64();
        const auto bu = b.as_uint64();
        return au && bu && *au == *bu;
      }
      return a.number_ == b.number_;
    case Value::Kind::string:
      return a.string_ == b.string_;
    case Value::Kind::array:
      return a.items_ == b.items_;
    case Value::Kind::object:
      return a.members_ == b.members_;
  }
  return false;
}

// ---- strict typed access -------------------------------------------------

namespace {

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number:
      if (auto i = v.as_int64()) return "integer `" + std::to_string(*i) + "`";
      if (auto u = v.as_uint64()) return "integer `" + std::to_string(*u) + "`";
      return "number `" + format_number(v.as_number()) + "`";
    case Value::Kind::string:
      return "string " + write_compact(v);
    case Value::Kind::array:
      return "array";
    case Value::Kind::object:
      return "object";
  }
  return "value";
}

}  // namespace

Error type_error(const Value& found, std::string_view expected) {
  return error_at(found,
                  "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

namespace detail {

std::expected<bool, Error> read_bool(const Value& value) {
  if (!value.is_bool()) return std::unexpected(type_error(value, "a boolean"));
  return value.as_bool();
}

std::expected<double, Error> read_number(const Value& value) {
  if (!value.is_number()) return std::unexpected(type_error(value, "a number"));
  return value.as_number();
}

std::expected<std::string_view, Error> read_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a string"));
  return std::string_view(value.as_string());
}

std::expected<std::int64_t, Error> read_int64(const Value& value, std::int64_t min,
                                              std::int64_t max) {
  if (value.is_number()) {
    if (auto i = value.as_int64()) {
      if (*i >= min && *i <= max) return *i;
      return std::unexpected(error_at(value, "integer out of range"));
    }
    if (value.as_uint64()) return std::unexpected(error_at(value, "integer out of range"));
  }
  return std::unexpected(type_error(value, "an integer"));
}

std::expected<std::uint64_t, Error> read_uint64(const Value& value, std::uint64_t max) {
  if (value.is_number()) {
    if (auto u = value.as_uint64()) {
      if (*u <= max) return *u;
      return std::unexpected(error_at(value, "integer out of range"));
    }
    if (value.as_int64()) return std::unexpected(error_at(value, "integer out of range"));
  }
  return std::unexpected(type_error(value, "a non-negative integer"));
}

}  // namespace detail

std::expected<Object, Error> Object::of(const Value& value) {
  if (!value.is_object()) return std::unexpected(type_error(value, "an object"));
  return Object(value);
}

const Value* Object::find(std::string_view key) const {
  const Value* v = value_->find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::expected<const Value*, Error> Object::required(std::string_view key) const {
  if (const Value* v = find(key)) return v;
  return std::unexpected(error_at(*value_, "missing field `" + std::string(key) + "`"));
}

std::expected<std::span<const Value>, Error> read_array(const Value& value) {
  if (!value.is_array()) return std::unexpected(type_error(value, "an array"));
  return value.items();
}

}  // namespace json
