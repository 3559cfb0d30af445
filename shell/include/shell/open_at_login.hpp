// Open at login and the installed location. The start-up entry is the
// current user's Run value named after the character, holding the quoted
// executable path; Windows' Startup-apps page may switch it off through a
// StartupApproved value of the same name. Everything runs on the main
// thread, over `StartupEntries`, which the Windows layer implements with the
// registry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/environment.hpp"
#include "shell/settings.hpp"

namespace shell {

// The executable path without a leading "\\?\" ("\\?\UNC\" becomes "\\"),
// in double quotes: the Run value's text.
std::string startup_command(std::string_view executable_path);

// The local Programs folder below `base_folder`, then the values of
// ProgramFiles, ProgramW6432 and ProgramFiles(x86) that are set.
std::vector<std::string> install_roots(std::string_view base_folder, const Environment& env);

// The executable lies below one of the roots, compared without regard to
// ASCII case, "/" and "\" alike, and without a leading "\\?\": "Program
// Files\X\app.exe" is below "Program Files", "Program Files2\app.exe" is not.
bool compute_installed(std::string_view executable_path, std::span<const std::string> roots);

class StartupEntries {
 public:
  virtual ~StartupEntries() = default;
  // The Run value; nothing when it is missing or no string.
  virtual std::optional<std::string> run_value(std::string_view name) const = 0;
  // The StartupApproved value; nothing when it is missing or does not fit
  // in 16 bytes.
  virtual std::optional<std::vector<std::uint8_t>> approval_value(std::string_view name) const = 0;
  // The error is the system's error code.
  virtual std::expected<void, std::uint32_t> set_run_value(std::string_view name,
                                                           std::string_view command) = 0;
  // Failures to delete are of no consequence.
  virtual void delete_run_value(std::string_view name) = 0;
  virtual void delete_approval_value(std::string_view name) = 0;
};

// The Run value exists and the Startup-apps page has not switched it off
// (the lowest bit of the approval's first byte).
bool is_open_at_login(const StartupEntries& entries, std::string_view name);

// On: writes the Run value for `executable_path` and deletes the approval,
// so that an earlier switch-off no longer applies. Off: deletes the Run
// value. The error is "WIN32_ERROR(n)"; the caller logs it after
// "[app] open at login: " and reads `is_open_at_login` for the state.
std::expected<void, std::string> set_open_at_login(StartupEntries& entries, std::string_view name,
                                                   std::string_view executable_path, bool on);

// Once per user, an installed copy switches itself on (and marks
// `open_at_login_defaulted`; the caller writes the settings). Later starts
// only point an existing Run value at the current executable. Errors as for
// `set_open_at_login`.
std::expected<void, std::string> apply_open_at_login_default(Settings& settings, bool installed,
                                                             StartupEntries& entries,
                                                             std::string_view name,
                                                             std::string_view executable_path);

}  // namespace shell
