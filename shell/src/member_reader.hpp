// Strict member access for the shell's JSON documents. Unlike json::Object,
// a member holding null is present: null is a wrong type for every member
// whose caller does not ask for it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace shell::detail {

// Reads members one after the other and keeps the first error; after an
// error every read gives nothing, so callers check `error()` once at the end.
class MemberReader {
 public:
  explicit MemberReader(const json::Value& object) : object_(object) {}

  template <class T>
  std::optional<T> optional(std::string_view key) {
    const json::Value* v = member(key);
    if (v == nullptr) return std::nullopt;
    return take<T>(*v);
  }

  template <class T>
  T required(std::string_view key) {
    const json::Value* v = member(key);
    if (v == nullptr) {
      fail(json::error_at(object_, "missing field `" + std::string(key) + "`"));
      return T{};
    }
    return take<T>(*v).value_or(T{});
  }

  // The raw member, for types the caller reads itself; nullptr when absent
  // or after an error.
  const json::Value* member(std::string_view key) const {
    return error_ ? nullptr : object_.find(key);
  }

  // `value`, or the first error met while reading it.
  template <class T>
  std::expected<T, json::Error> result(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }

  void fail(json::Error error) {
    if (!error_) error_ = std::move(error);
  }
  const std::optional<json::Error>& error() const { return error_; }

 private:
  template <class T>
  std::optional<T> take(const json::Value& v) {
    auto r = json::read<T>(v);
    if (!r) {
      fail(std::move(r.error()));
      return std::nullopt;
    }
    return std::move(*r);
  }

  const json::Value& object_;
  std::optional<json::Error> error_;
};

}  // namespace shell::detail
