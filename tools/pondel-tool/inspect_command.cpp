// pondel-tool inspect settings FILE | character FILE | cmdline TEXT | installed PATH
// The shell's readings of its inputs exactly as the app takes them.
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "io.hpp"
#include "platform/files.hpp"
#include "shell/character.hpp"
#include "shell/command_line.hpp"
#include "shell/environment.hpp"
#include "shell/open_at_login.hpp"
#include "shell/paths.hpp"
#include "shell/settings.hpp"

namespace tool {

namespace {

// The text the app would write back: a refused or missing file gives the
// defaults.
int inspect_settings(const std::string& file) {
  // The result carries settings even when the file could not be read, so the print below serves
  // both cases.
  const shell::LoadedSettings loaded = shell::load_settings(base::path_from_utf8(file));
  // The note goes to standard error, so standard output holds only the settings text and the exit
  // code stays exit_ok.
  if (loaded.unreadable) {
    std::cerr
        << "inspect settings: " << file
        << " cannot be read; the app runs with the defaults and leaves it alone at start-up\n";
  }
  std::cout << shell::settings_text(loaded.settings);
  return exit_ok;
}

// Reads with the shell's own size cap, parses, and prints the character back as JSON. What the
// shell would refuse goes to standard output with exit_refused; a file that cannot be read goes to
// standard error with exit_usage.
int inspect_character(const std::string& file) {
  const auto text =
      platform::read_file_at_most(base::path_from_utf8(file), shell::max_character_bytes);
  // Must come before the general test below: an oversized file is a read error too, but counts as
  // a refusal of the character, not as an unreadable file.
  if (!text && text.error().too_large) {
    std::cout << "character.json is " << text.error().message << '\n';
    return exit_refused;
  }
  if (!text) {
    std::cerr << "inspect character: cannot read " << file << '\n';
    return exit_usage;
  }
  auto character = shell::read_character(*text);
  if (!character) {
    std::cout << character.error().message << '\n';
    return exit_refused;
  }
  // Sorted keys keep the line independent of the order in which character_json sets its members.
  std::cout << json::write_compact(shell::character_json(*character), json::KeyOrder::sorted)
            << '\n';
  return exit_ok;
}

// Prints two JSON lines: the array of split arguments, then the options read from that same split,
// so a surprising option can be traced to its argument.
int inspect_cmdline(std::string_view line) {
  const std::vector<std::string> args = shell::split_command_line(line);
  json::Value items = json::Value::array();
  for (const std::string& arg : args)
    items.push(arg);
  std::cout << json::write_compact(items) << '\n';

  const shell::LaunchOptions options = shell::read_launch_options(args);
  json::Value out = json::Value::object();
  out.set("installed", options.installed);
  // Keeps its default value when the option is absent, so the key is in the output either way, and
  // absence differs from an object whose "uninstall" is false.
  json::Value quit_running;
  if (options.quit_running) {
    quit_running = json::Value::object({{"uninstall", options.quit_running->uninstall}});
  }
  out.set("quit_running", std::move(quit_running));
  json::Value restarted;
  // Three outcomes are kept apart: option absent, option with a process id, and option whose id
  // could not be read, shown as the text "unreadable".
  if (options.restarted) {
    const auto& id = options.restarted->process_id;
    // Both branches are wrapped in json::Value because the conditional operator needs one common
    // type.
    restarted = id ? json::Value(*id) : json::Value("unreadable");
  }
  out.set("restarted", std::move(restarted));
  std::cout << json::write_compact(out) << '\n';
  return exit_ok;
}

// Prints whether `path` counts as installed, then the startup command for it. The exit code is
// exit_ok for "false" as well, so callers must read the text.
int inspect_installed(std::string_view path) {
  shell::Environment env;
  // Only these four variables are copied, and unset ones are left out. The copy has to be finished
  // before the roots are worked out from `env`.
  for (const char* name : {"LOCALAPPDATA", "ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread
    if (const char* value = std::getenv(name)) env.set(name, value);
  }
  const auto roots = shell::install_roots(shell::base_folder(env, ""), env);
  std::cout << (shell::compute_installed(path, roots) ? "true" : "false") << '\n'
            << shell::startup_command(path) << '\n';
  return exit_ok;
}

}  // namespace

// `args` starts after the word "inspect": the kind of input, then its value. A command line to
// split must therefore arrive as one quoted argument.
int run_inspect(std::span<const std::string_view> args) {
  if (args.size() != 2) return exit_usage;
  const std::string value(args[1]);
  if (args[0] == "settings") return inspect_settings(value);
  if (args[0] == "character") return inspect_character(value);
  if (args[0] == "cmdline") return inspect_cmdline(value);
  if (args[0] == "installed") return inspect_installed(value);
  return exit_usage;
}

}  // namespace tool
