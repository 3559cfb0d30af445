/*
 * Splits a raw command line into arguments by the Windows quoting rules and reads the launch
 * switches from a list of arguments. Switches are matched by their exact text at any position, and
 * a switch that takes a word looks at the argument right behind it.
 */
#include "shell/command_line.hpp"

#include <algorithm>
#include <charconv>

namespace shell {

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;

  std::string program;
  // In the program name a quote only toggles and a backslash is an ordinary character, so "C:\a
  // b\x.exe" in quotes stays one name. An empty line still gives one empty argument.
  for (bool quoted = false; i < line.size() && (quoted || !blank(line[i])); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < line.size() && blank(line[i]))
      ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        // Backslashes are special only in front of a quote, where each pair gives one. Three and a
        // quote give one backslash and a literal quote; two and a letter stay two.
        const bool before_quote = i < line.size() && line[i] == '"';
        arg.append(before_quote ? n / 2 : n, '\\');
        if (before_quote && n % 2 == 1) {
          arg += '"';
          ++i;
        }
        // An even run leaves the quote for the next round, where it toggles.
      } else if (line[i] == '"') {
        // Within quotes a doubled quote stands for one literal quote, and the quoted part goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i];
        ++i;
      }
    }
    // Pushed even when empty, so that "" counts as an argument.
    args.push_back(std::move(arg));
  }
  return args;
}

// from_chars takes no plus sign, so one is removed first. A lone "+" is then empty and refused,
// and 4294967296 is refused as out of range.
std::optional<std::uint32_t> read_process_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::uint64_t quit_request_code(const QuitRunning& request) {
  return request.uninstall ? 1 : 2;
}

LaunchOptions read_launch_options(std::span<const std::string> arguments) {
  LaunchOptions options;
  options.installed = std::ranges::find(arguments, "--installed") != arguments.end();
  const auto after = [&](auto it) -> const std::string* {
    return it + 1 < arguments.end() ? &*(it + 1) : nullptr;
  };
  if (const auto it = std::ranges::find(arguments, "--quit-running"); it != arguments.end()) {
    const std::string* next = after(it);
    // The request stands even when no word follows; only the word "uninstall" right behind the
    // switch changes its kind.
    options.quit_running = QuitRunning{next != nullptr && *next == "uninstall"};
  }
  if (const auto it = std::ranges::find(arguments, "--restarted"); it != arguments.end()) {
    const std::string* next = after(it);
    // Restarted is set even when the process id is absent or unreadable; only the id inside is
    // then empty.
    options.restarted = Restarted{next != nullptr ? read_process_id(*next) : std::nullopt};
  }
  return options;
}

}  // namespace shell
