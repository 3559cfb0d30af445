/*
 * Sets and reads the calling thread's description through functions looked up at run time; where
 * they are missing, setting does nothing and reading gives an empty string.
 */
#include "platform/thread.hpp"

#include <windows.h>

#include "windows/text.hpp"

namespace platform {
namespace {

// Both exist from Windows 10 1607 on; looked up so that older systems still start.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

FARPROC find(const char* name) {
  for (const wchar_t* dll : {L"kernelbase.dll", L"kernel32.dll"}) {
    // GetModuleHandleW adds no reference, so there is nothing to free; a DLL not loaded is passed
    // over.
    if (HMODULE module = GetModuleHandleW(dll)) {
      if (FARPROC f = GetProcAddress(module, name)) return f;
    }
  }
  return nullptr;
}

template <class F>
F lookup(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(find(name)));
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  // Looked up once, on the first call; a null result is kept too.
  static const auto set = lookup<SetDescription>("SetThreadDescription");
  if (set != nullptr) set(GetCurrentThread(), win::to_utf16(name).c_str());
}

std::string current_thread_name() {
  static const auto get = lookup<GetDescription>("GetThreadDescription");
  if (get == nullptr) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || text == nullptr) return {};
  std::string name = win::to_utf8(text);
  // The system allocated the text; free it only after the UTF-8 copy.
  LocalFree(text);
  return name;
}

}  // namespace platform
