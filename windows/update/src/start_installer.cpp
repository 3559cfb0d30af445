#include "win_update/start_installer.hpp"

#include <windows.h>

#include <string>

#include "windows/text.hpp"

namespace win_update {

std::expected<void, std::string> start_installer(const update::InstallPlan& plan) {
  const std::wstring program = plan.installer.wstring();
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
