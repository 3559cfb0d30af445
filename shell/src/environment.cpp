/*
 * Holds environment variables by name, where names that differ only in ASCII case are the same
 * variable, as on Windows.
 */
#include "shell/environment.hpp"

#include <algorithm>

namespace shell {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Only A to Z are folded, so "Path" finds "PATH" but accented letters keep their case. Comparing
// as unsigned char gives bytes above 127 the same order whether or not char is signed.
bool Environment::NameLess::operator()(std::string_view a, std::string_view b) const {
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
    return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
  });
}

Environment Environment::from_entries(std::span<const std::string> entries) {
  Environment env;
  for (const std::string& entry : entries) {
    // Searching from the second byte keeps a leading "=" in the name.
    const std::size_t eq = entry.find('=', 1);
    if (entry.empty() || eq == std::string::npos) continue;
    // emplace does not overwrite, so the first of two entries with the same name wins.
    env.values_.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

void Environment::set(std::string_view name, std::string value) {
  if (const auto it = values_.find(name); it != values_.end()) {
    // The name keeps the spelling it was first stored with.
    it->second = std::move(value);
  } else {
    values_.emplace(std::string(name), std::move(value));
  }
}

// The view points into the stored value and must not be used after set() changes that variable.
std::optional<std::string_view> Environment::get(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool Environment::switched_on(std::string_view name) const {
  return get(name) == "1";
}

}  // namespace shell
