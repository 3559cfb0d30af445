// The command line: split by the Windows rules, then scanned for the
// program's three options. The program name counts as an argument in the
// scans, which compare arguments byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The program name runs to the first blank or tab outside double quotes,
// each quote toggling and dropped; backslashes are plain there. In the other
// arguments 2n backslashes before a quote give n backslashes and the quote
// toggles, 2n+1 give n and a literal quote, and "" inside a quoted part
// gives a quote and the part goes on. Never empty: the first item is the
// program name, possibly "".
std::vector<std::string> split_command_line(std::string_view line);

struct QuitRunning {
  bool uninstall = false;  // the argument right after the option is "uninstall"
};

// The code posted to the running instance with the quit request: 1 for an
// uninstall, 2 otherwise (that instance quits for "uninstall" on 1 and for
// "reinstall" on any other code).
std::uint64_t quit_request_code(const QuitRunning& request);

struct Restarted {
  // The previous process to wait for; nothing when the argument after the
  // option is missing or unreadable (then nothing is waited for).
  std::optional<std::uint32_t> process_id;
};

struct LaunchOptions {
  bool installed = false;  // some argument is "--installed"
  std::optional<QuitRunning> quit_running;
  std::optional<Restarted> restarted;
};

LaunchOptions read_launch_options(std::span<const std::string> arguments);

// Unsigned 32-bit decimal with at most one leading "+"; anything else
// (empty, a lone sign, "-5", other characters, overflow) is unreadable.
std::optional<std::uint32_t> read_process_id(std::string_view text);

}  // namespace shell
