/*
 * Turns opening at login on and off through a run value that holds the quoted executable path and
 * an approval value that can veto it. For an installed copy, apply_open_at_login_default switches
 * it on once and marks that in the settings; later calls rewrite an existing command when the path
 * differs. Installed means the executable lies under one of the given roots.
 */
#include "shell/open_at_login.hpp"

#include <algorithm>

#include "shell/paths.hpp"

namespace shell {

namespace {

// "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
std::string without_long_prefix(std::string_view path) {
  // Tested first, because the shorter prefix below matches such a path too.
  if (path.starts_with(R"(\\?\UNC\)")) return R"(\\)" + std::string(path.substr(8));
  if (path.starts_with(R"(\\?\)")) path.remove_prefix(4);
  return std::string(path);
}

// For comparing paths: folds ASCII letters and slashes and leaves other bytes alone, so non-ASCII
// letters still compare by case.
std::string normalised(std::string_view path) {
  std::string out = without_long_prefix(path);
  for (char& c : out) {
    if (c == '/') {
      c = '\\';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string error_text(std::uint32_t code) {
  return "WIN32_ERROR(" + std::to_string(code) + ")";
}

}  // namespace

std::string startup_command(std::string_view executable_path) {
  return '"' + without_long_prefix(executable_path) + '"';
}

std::vector<std::string> install_roots(std::string_view base_folder, const Environment& env) {
  std::vector<std::string> roots;
  if (!base_folder.empty()) roots.push_back(join_path(base_folder, "Programs"));
  for (const std::string_view name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    if (const auto value = env.get(name)) roots.emplace_back(*value);
  }
  return roots;
}

bool compute_installed(std::string_view executable_path, std::span<const std::string> roots) {
  const std::string exe = normalised(executable_path);
  return std::ranges::any_of(roots, [&](const std::string& r) {
    std::string root = normalised(r);
    while (!root.empty() && root.back() == '\\')
      root.pop_back();
    // The separator after the root stops "C:\Program Files" from matching "C:\Program Files
    // (x86)\app.exe".
    return !root.empty() && exe.size() > root.size() && exe.starts_with(root) &&
           exe[root.size()] == '\\';
  });
}

bool is_open_at_login(const StartupEntries& entries, std::string_view name) {
  if (!entries.run_value(name)) return false;
  const auto approval = entries.approval_value(name);
  // The low bit of the first byte turns the entry off: 2 is on, 3 is off. No approval value, or an
  // empty one, leaves it on.
  return !approval || approval->empty() || ((*approval)[0] & 1U) == 0;
}

std::expected<void, std::string> set_open_at_login(StartupEntries& entries, std::string_view name,
                                                   std::string_view executable_path, bool on) {
  if (!on) {
    entries.delete_run_value(name);
    return {};
  }
  auto set = entries.set_run_value(name, startup_command(executable_path));
  // An old approval value could still hold the off bit, which would keep is_open_at_login false
  // after the run value is set.
  entries.delete_approval_value(name);
  if (!set) return std::unexpected(error_text(set.error()));
  return {};
}

std::expected<void, std::string> apply_open_at_login_default(Settings& settings, bool installed,
                                                             StartupEntries& entries,
                                                             std::string_view name,
                                                             std::string_view executable_path) {
  if (!installed) return {};
  if (!settings.open_at_login_defaulted) {
    // Set before the attempt, so a failure is not tried again on a later call with these settings.
    settings.open_at_login_defaulted = true;
    return set_open_at_login(entries, name, executable_path, true);
  }
  // Already defaulted: a missing value is the user's choice; an existing one
  // follows the executable when it moves.
  const auto current = entries.run_value(name);
  const std::string command = startup_command(executable_path);
  if (!current || *current == command) return {};
  if (auto set = entries.set_run_value(name, command); !set) {
    return std::unexpected(error_text(set.error()));
  }
  return {};
}

}  // namespace shell
