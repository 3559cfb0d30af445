// Posts one message to the top-level window of a class, as another program
// of the desktop would:  post-message.exe CLASS MESSAGE WPARAM [LPARAM]
// (numbers in decimal or 0x hex). Exit code 0 when posted, 2 when no such
// window exists, 1 on bad arguments.
#include <windows.h>

#include <cwchar>

#include <shellapi.h>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4) return 1;
  const auto number = [](const wchar_t* text) { return std::wcstoull(text, nullptr, 0); };
  HWND window = FindWindowW(argv[1], nullptr);
  if (window == nullptr) return 2;
  const auto message = static_cast<UINT>(number(argv[2]));
  const auto wparam = static_cast<WPARAM>(number(argv[3]));
  const auto lparam = static_cast<LPARAM>(argc > 4 ? number(argv[4]) : 0);
  return PostMessageW(window, message, wparam, lparam) ? 0 : 1;
}
