/*
 * Reads, writes and deletes one user's startup values under two HKEY_CURRENT_USER subkeys whose
 * paths the constructor takes. Names and commands arrive as UTF-8 and are converted to UTF-16 for
 * each registry call; nothing is cached, so a read always reflects the registry at that moment.
 * The two free functions at the end leave the decision to the shared shell code and turn its error
 * into a log line.
 */
#include "windows/registry.hpp"

#include <windows.h>

#include <utility>

#include "shell/log.hpp"
#include "windows/text.hpp"

namespace win {

RegistryStartupEntries::RegistryStartupEntries(std::wstring run, std::wstring approved)
    : run_(std::move(run)), approved_(std::move(approved)) {}

std::optional<std::string> RegistryStartupEntries::run_value(std::string_view name) const {
  const std::wstring value = to_utf16(name);
  // The value may grow between the two calls; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, run_.c_str(), value.c_str(), RRF_RT_REG_SZ,
                                  nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // One unit more than reported: 10 bytes give 6 wide characters, so the second call may write
    // up to 12 bytes.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, run_.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                          text.data(), &bytes);
    // The value outgrew the buffer after it was measured, so measure again. Other errors, such as
    // a value deleted in between, end as nothing.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    // RegGetValueW guarantees the terminating null and counts it.
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
      text.pop_back();
    return to_utf8(text);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> RegistryStartupEntries::approval_value(
    std::string_view name) const {
  // Sixteen bytes is the most this can read. A longer value fails with ERROR_MORE_DATA and comes
  // back as nothing, just like a missing value or one that is not binary.
  std::vector<std::uint8_t> data(16);
  auto bytes = static_cast<DWORD>(data.size());
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, approved_.c_str(), to_utf16(name).c_str(),
                                      RRF_RT_REG_BINARY, nullptr, data.data(), &bytes);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // Cut to the bytes really written, so a 12-byte value has size 12 and no zero padding.
  data.resize(bytes);
  return data;
}

std::expected<void, std::uint32_t> RegistryStartupEntries::set_run_value(std::string_view name,
                                                                         std::string_view command) {
  const std::wstring text = to_utf16(command);
  // The byte count includes the terminating null.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, run_.c_str(), to_utf16(name).c_str(),
                                         REG_SZ, text.c_str(), bytes);
  if (status != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(status));
  return {};
}

void RegistryStartupEntries::delete_run_value(std::string_view name) {
  // The status is dropped, so the caller cannot tell a deleted value from one that was absent.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, run_.c_str(), to_utf16(name).c_str());
}

void RegistryStartupEntries::delete_approval_value(std::string_view name) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_.c_str(), to_utf16(name).c_str());
}

void set_open_at_login(shell::StartupEntries& entries, std::string_view name,
                       std::string_view executable_path, bool on) {
  if (auto done = shell::set_open_at_login(entries, name, executable_path, on); !done) {
    shell::log("app", "open at login: " + done.error());
  }
}

void apply_open_at_login_default(shell::Settings& settings, bool installed,
                                 shell::StartupEntries& entries, std::string_view name,
                                 std::string_view executable_path) {
  if (auto done =
          shell::apply_open_at_login_default(settings, installed, entries, name, executable_path);
      !done) {
    shell::log("app", "open at login: " + done.error());
  }
}

}  // namespace win
