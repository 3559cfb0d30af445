#include "win_update/start_installer.hpp"

#include <windows.h>

#include <string>

#include "platform/files.hpp"
#include "update/installer.hpp"
#include "windows/text.hpp"

namespace win_update {

std::expected<void, std::string> start_installer(const update::InstallPlan& plan) {
  const std::wstring program = plan.installer.wstring();
  // Held from the check until the installer runs: no one can change the
  // file in between, and the bytes checked are the bytes started.
  const auto held = platform::HeldFile::open(plan.installer);
  if (!held) return std::unexpected("cannot open " + win::to_utf8(program) + ": " + held.error());
  if (auto checked = update::check_installer(*held, plan.expected); !checked) {
    return std::unexpected("the installer " + win::to_utf8(program) +
                           " no longer checks: " + checked.error());
  }
  std::wstring command_line =
      win::to_utf16(update::windows_command_line(plan.installer, plan.arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Its folder as the current one, so nothing keeps ours in use.
  const std::wstring folder = plan.installer.parent_path().wstring();
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process) == 0) {
    const DWORD code = GetLastError();
    return std::unexpected("cannot start " + win::to_utf8(program) + ": WIN32_ERROR(" +
                           std::to_string(code) + ")");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace win_update
