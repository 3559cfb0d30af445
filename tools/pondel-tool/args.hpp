// The command line of one subcommand: switches (no value), options (one
// value, the next argument whatever it looks like) and operands (files,
// URLs), in any order.  Anything else starting with "--" is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tool {

struct ArgRules {
  std::vector<std::string_view> switches{};
  std::vector<std::string_view> options{};
  std::size_t max_operands = 1;
};

struct ParsedArgs {
  std::vector<std::string> operands;
  // Switches and options as given, in order; a switch's value is empty.
  std::vector<std::pair<std::string, std::string>> given;

  bool has(std::string_view name) const;
  // The last value given for the option, so a later one overrides.
  std::optional<std::string> value(std::string_view name) const;
};

struct ArgError {
  enum class Kind { needs_value, unexpected } kind;
  std::string arg;
  // "<command>: <arg> needs a value" or "<command>: unexpected argument <arg>"
  std::string message(std::string_view command) const;
};

std::expected<ParsedArgs, ArgError> parse_args(std::span<const std::string_view> args,
                                               const ArgRules& rules);

}  // namespace tool
