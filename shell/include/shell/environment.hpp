// The environment as the process found it at start: taken once, then every
// lookup of the shell, the analytics and the updater reads this snapshot,
// never the live environment. Names compare without regard to ASCII case,
// as Windows compares them.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

class Environment {
 public:
  Environment() = default;

  // From "name=value" entries (UTF-8) as the system lists them. A name may
  // begin with "=" (Windows keeps the drives' current folders so); entries
  // without "=" are passed over, and of two entries with one name the first
  // counts.
  static Environment from_entries(std::span<const std::string> entries);

  // Replaces any value of the same name.
  void set(std::string_view name, std::string value);

  std::optional<std::string_view> get(std::string_view name) const;

  // Only a value of exactly "1" switches a variable on ("true", "01" do not).
  bool switched_on(std::string_view name) const;

 private:
  struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, std::string, NameLess> values_;
};

}  // namespace shell
