/*
 * Turns Win32 error codes into readable text and into SystemError values.
 */
#include "windows/error.hpp"

#include <windows.h>

#include <cstdio>

#include "windows/text.hpp"

namespace win {

std::string error_text(std::uint32_t win32_code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, win32_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, n));
  // The system allocated the buffer with LocalAlloc, so it is freed here once the text is copied.
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    char hex[32];
    const int written =
        std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(win32_code));
    text = written > 0 ? hex : "error";
  }
  return text;
}

SystemError error_of_code(std::uint32_t win32_code) {
  // Builds the HRESULT form of the code: 5 becomes 0x80070005.
  return {0x80070000U | (win32_code & 0xFFFFU), error_text(win32_code)};
}

SystemError last_error() {
  // Must run straight after the failing call, before another API call replaces the code.
  return error_of_code(GetLastError());
}

}  // namespace win
