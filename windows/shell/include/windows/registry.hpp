// The current user's start-up entries, kept in the registry: the Run value
// (REG_SZ, the quoted executable path) and the StartupApproved\Run value
// (REG_BINARY) that Windows' Startup-apps page writes. Everything under
// HKEY_CURRENT_USER; names and text are UTF-8 here, UTF-16 at the calls.
//
// Threads: any, but the app uses it on the main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/open_at_login.hpp"

namespace win {

inline constexpr std::wstring_view run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RegistryStartupEntries final : public shell::StartupEntries {
 public:
  // Other keys than the system's are for tests.
  explicit RegistryStartupEntries(std::wstring run = std::wstring(run_key),
                                  std::wstring approved = std::wstring(approved_key));

  std::optional<std::string> run_value(std::string_view name) const override;
  std::optional<std::vector<std::uint8_t>> approval_value(std::string_view name) const override;
  std::expected<void, std::uint32_t> set_run_value(std::string_view name,
                                                   std::string_view command) override;
  void delete_run_value(std::string_view name) override;
  void delete_approval_value(std::string_view name) override;

 private:
  std::wstring run_;
  std::wstring approved_;
};

// shell::set_open_at_login, with a failure logged as
// "[app] open at login: WIN32_ERROR(n)".
void set_open_at_login(shell::StartupEntries& entries, std::string_view name,
                       std::string_view executable_path, bool on);

// shell::apply_open_at_login_default, failures logged the same way.
void apply_open_at_login_default(shell::Settings& settings, bool installed,
                                 shell::StartupEntries& entries, std::string_view name,
                                 std::string_view executable_path);

}  // namespace win
