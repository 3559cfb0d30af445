/*
 * Sorts a subcommand's words into operands and named values by the caller's rules, then answers
 * lookups by name. parse_args goes once from left to right and stops at the first word it cannot
 * place, so no partial result is returned. Repeats are kept in order, which is what lets a lookup
 * from the back find the latest. An error becomes text only when the caller supplies the command's
 * name.
 */
#include "args.hpp"

#include <algorithm>

namespace tool {

bool ParsedArgs::has(std::string_view name) const {
  return std::ranges::any_of(given, [&](const auto& g) { return g.first == name; });
}

std::optional<std::string> ParsedArgs::value(std::string_view name) const {
  const auto it = std::ranges::find(given.rbegin(), given.rend(), name,
                                    [](const auto& g) -> std::string_view { return g.first; });
  if (it == given.rend()) return std::nullopt;
  return it->second;
}

std::string ArgError::message(std::string_view command) const {
  switch (kind) {
    case Kind::needs_value:
      return std::string(command) + ": " + arg + " needs a value";
    case Kind::unexpected:
      break;
  }
  return std::string(command) + ": unexpected argument " + arg;
}

std::expected<ParsedArgs, ArgError> parse_args(std::span<const std::string_view> args,
                                               const ArgRules& rules) {
  const auto listed = [](const std::vector<std::string_view>& names, std::string_view a) {
    return std::ranges::find(names, a) != names.end();
  };
  ParsedArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (listed(rules.switches, a)) {
      out.given.emplace_back(a, std::string());
    } else if (listed(rules.options, a)) {
      if (i + 1 == args.size())
        return std::unexpected(ArgError{ArgError::Kind::needs_value, std::string(a)});
      // The next word is taken unexamined and skipped by the loop: "--feed --os" makes "--os" the
      // value of --feed.
      out.given.emplace_back(a, args[++i]);
    } else if (!a.starts_with("--") && out.operands.size() < rules.max_operands) {
      out.operands.emplace_back(a);
    } else {
      return std::unexpected(ArgError{ArgError::Kind::unexpected, std::string(a)});
    }
  }
  return out;
}

}  // namespace tool
