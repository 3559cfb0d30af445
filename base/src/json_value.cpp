#include <algorithm>
#include <cstdlib>

#include "base/json.hpp"

namespace json {

Value Value::array(std::vector<Value> items) {
  Value v;
  v.data_.emplace<array_>(ArrayData{std::move(items), {}});
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.data_.emplace<object_>(ObjectData{std::move(members), {}});
  return v;
}

namespace {
// Unchecked accessors are for callers that looked at kind() first.
template <std::size_t I, class Data>
auto& alternative(Data& data) {
  auto* p = std::get_if<I>(&data);
  if (p == nullptr) std::abort();
  return *p;
}
}  // namespace

bool Value::as_bool() const {
  return alternative<boolean_>(data_);
}

double Value::as_number() const {
  switch (data_.index()) {
    case double_:
      return alternative<double_>(data_);
    case int64_:
      return static_cast<double>(alternative<int64_>(data_));
    case uint64_:
      return static_cast<double>(alternative<uint64_>(data_));
    default:
      std::abort();
  }
}

const std::string& Value::as_string() const {
  return alternative<string_>(data_);
}

std::span<const Value> Value::items() const {
  return alternative<array_>(data_).items;
}

std::span<const Member> Value::members() const {
  return alternative<object_>(data_).members;
}

Position Value::end_position() const {
  if (const auto* a = std::get_if<array_>(&data_)) return a->end;
  if (const auto* o = std::get_if<object_>(&data_)) return o->end;
  return {};
}

std::optional<std::int64_t> Value::as_int64() const {
  if (const auto* i = std::get_if<int64_>(&data_)) return *i;
  if (const auto* u = std::get_if<uint64_>(&data_);
      u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint64() const {
  if (const auto* u = std::get_if<uint64_>(&data_)) return *u;
  if (const auto* i = std::get_if<int64_>(&data_); i != nullptr && *i >= 0) {
    return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<object_>(&data_);
  if (o == nullptr) return nullptr;
  for (const Member& m : o->members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value& Value::push(Value item) {
  return alternative<array_>(data_).items.emplace_back(std::move(item));
}

Value& Value::set(std::string key, Value value) {
  auto& members = alternative<object_>(data_).members;
  for (Member& m : members) {
    if (m.first == key) return m.second = std::move(value);
  }
  return members.emplace_back(std::move(key), std::move(value)).second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Value::Kind::number:
      if (a.data_.index() != Value::double_ && b.data_.index() != Value::double_) {
        // Exact, also beyond 2^53; a signed and an unsigned form may be equal.
        const auto ai = a.as_int64();
        const auto bi = b.as_int64();
        if (ai && bi) return *ai == *bi;
        const auto au = a.as_uint64();
        const auto bu = b.as_uint64();
        return au && bu && *au == *bu;
      }
      return a.as_number() == b.as_number();
    case Value::Kind::string:
      return a.as_string() == b.as_string();
    case Value::Kind::array:
      return std::ranges::equal(a.items(), b.items());
    case Value::Kind::object:
      return std::ranges::equal(a.members(), b.members());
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
