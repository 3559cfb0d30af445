// Runs another program for a test and gives back what it wrote and its exit
// code; the child inherits this process's environment.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace win::test {

struct ChildResult {
  std::uint32_t exit_code = 0;
  std::string output;  // standard output and standard error, as written
};

// Nothing when it could not start or did not end within `timeout_ms` (it is
// then ended).
inline std::optional<ChildResult> run_child(std::wstring command_line, DWORD timeout_ms) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = write_end;
  start.hStdError = write_end;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &start, &process);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  ChildResult result;
  const ULONGLONG until = GetTickCount64() + timeout_ms;
  bool ended = false;
  for (;;) {
    DWORD waiting = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
      result.output.append(chunk, got);
    }
    if (ended) break;
    ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    if (!ended && GetTickCount64() > until) break;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  if (!ended) TerminateProcess(process.hProcess, 255);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(read_end);
  if (!ended) return std::nullopt;
  result.exit_code = code;
  return result;
}

}  // namespace win::test
