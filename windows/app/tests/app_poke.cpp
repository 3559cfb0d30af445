// A helper for the program's tests under Wine: reaches the running character
// as another process would.
//   app_poke pid CLASS                   prints the process id of CLASS's window
//   app_poke post CLASS MESSAGE WPARAM   posts MESSAGE (decimal or 0x hex) to it
//   app_poke terminate CLASS             TerminateProcess of its process, code 9
//   app_poke handles CLASS               prints its process's handle count
// Exit code 0 on success, 1 when no such window or the call failed, 2 for usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HWND find(const char* klass) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, klass, -1, nullptr, 0);
  std::wstring name(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, klass, -1, name.data(), n);
  return FindWindowW(name.c_str(), nullptr);
}

DWORD process_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string verb = argv[1];
  HWND window = find(argv[2]);
  if (window == nullptr) return 1;
  if (verb == "pid") {
    std::printf("%lu\n", static_cast<unsigned long>(process_of(window)));
    return 0;
  }
  if (verb == "post" && argc == 5) {
    const auto message = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    const auto wparam = static_cast<WPARAM>(std::strtoull(argv[4], nullptr, 0));
    return PostMessageW(window, message, wparam, 0) != 0 ? 0 : 1;
  }
  if (verb == "handles") {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_of(window));
    if (process == nullptr) return 1;
    DWORD count = 0;
    const bool counted = GetProcessHandleCount(process, &count) != 0;
    CloseHandle(process);
    if (counted) std::printf("%lu\n", static_cast<unsigned long>(count));
    return counted ? 0 : 1;
  }
  if (verb == "terminate") {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_of(window));
    if (process == nullptr) return 1;
    const bool ended =
        TerminateProcess(process, 9) != 0 && WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? 0 : 1;
  }
  return 2;
}
