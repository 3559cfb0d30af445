// Reaches the top-level window of a class as another program of the desktop
// would:
//   post-message.exe CLASS MESSAGE WPARAM [LPARAM]
//     posts MESSAGE (a number in decimal or 0x hex, or the name of a
//     registered message such as TaskbarCreated)
//   post-message.exe CLASS --forget-icon
//     removes the window's notification-area icon (id 1), as a restarting
//     Explorer loses it
// Exit code 0 when done, 2 when no such window exists, 1 otherwise.
#include <windows.h>

#include <cwchar>
#include <cwctype>

#include <shellapi.h>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 1;
  HWND window = FindWindowW(argv[1], nullptr);
  if (window == nullptr) return 2;
  if (std::wcscmp(argv[2], L"--forget-icon") == 0) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = 1;
    return Shell_NotifyIconW(NIM_DELETE, &icon) ? 0 : 1;
  }
  if (argc < 4) return 1;
  const auto number = [](const wchar_t* text) { return std::wcstoull(text, nullptr, 0); };
  const auto message = static_cast<UINT>(
      std::iswdigit(argv[2][0]) != 0 ? number(argv[2]) : RegisterWindowMessageW(argv[2]));
  const auto wparam = static_cast<WPARAM>(number(argv[3]));
  const auto lparam = static_cast<LPARAM>(argc > 4 ? number(argv[4]) : 0);
  return message != 0 && PostMessageW(window, message, wparam, lparam) ? 0 : 1;
}
