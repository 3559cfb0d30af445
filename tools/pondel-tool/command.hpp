// One subcommand of pondel-tool. Each lives in a file of its own and is
// listed in main.cpp's table.
#pragma once

#include <span>
#include <string_view>

namespace tool {

struct Command {
  std::string_view name;
  std::string_view usage;  // one or more lines, each starting with the name
  int (*run)(std::span<const std::string_view> args);
  // Whether exit_usage is followed by the usage; off for a command whose
  // every error is one line of its own.
  bool usage_on_error = true;
};

// Exit codes shared by the subcommands.
inline constexpr int exit_ok = 0;
inline constexpr int exit_refused = 1;  // the input was read and refused
inline constexpr int exit_usage = 2;    // bad arguments or unreadable files

}  // namespace tool
