#include "windows/startup.hpp"

#include <windows.h>

#include <vector>

#include "shell/paths.hpp"
#include "windows/text.hpp"

namespace win {

std::optional<shell::Environment> environment_snapshot() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return std::nullopt;
  std::vector<std::string> entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(to_utf8(text));
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return shell::Environment::from_entries(entries);
}

void attach_parent_console() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) return;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  // Kept open for the life of the process: it is standard error from here on.
  SetStdHandle(STD_ERROR_HANDLE, console);
  // cppcheck-suppress resourceLeak
}

void become_per_monitor_dpi_aware() {
  // The manifest already declares per-monitor awareness (version 2), and
  // Windows then answers this call with ERROR_ACCESS_DENIED: the awareness is
  // set once per process. That is the usual outcome, not a fault, so it is
  // neither checked nor logged; the call stands for a copy whose manifest was
  // lost. Where awareness cannot be had at all, sizes are logical, which the
  // shell's scaling still copes with.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

std::string command_line() {
  const wchar_t* line = GetCommandLineW();
  return line != nullptr ? to_utf8(line) : std::string();
}

std::string executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) return to_utf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
  return std::string(shell::fallback_executable_path);
}

std::string temp_folder() {
  using TempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  TempPath2 temp_path2 = nullptr;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC f = GetProcAddress(kernel, "GetTempPath2W")) {
      temp_path2 = reinterpret_cast<TempPath2>(reinterpret_cast<void*>(f));
    }
  }
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n =
      temp_path2 != nullptr ? temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring_view path(buffer, n);
  if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  return to_utf8(path);
}

void show_start_error(std::string_view text) {
  const std::wstring message = to_utf16(text);
  MessageBoxW(nullptr, message.c_str(), L"Pondel", MB_TOPMOST);
}

}  // namespace win
