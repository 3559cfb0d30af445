// A failed Windows call as a value: the HRESULT of its last-error code and
// the system's text for it.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

namespace win {

struct SystemError {
  std::uint32_t hresult = 0;  // 0x80070000 | (code & 0xFFFF)
  std::string message;        // the system's text, else the code in hex
};

// The calling thread's GetLastError as an error. A code of 0 still makes a
// failure (0x80070000): the caller saw the call fail.
SystemError last_error();

SystemError error_of_code(std::uint32_t win32_code);

// The system's text for a Win32 code, without the trailing line break;
// "error 0x..." when the system has none.
std::string error_text(std::uint32_t win32_code);

}  // namespace win
