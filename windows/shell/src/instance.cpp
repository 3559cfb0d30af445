/*
 * Detects an already running instance through a named mutex, and reaches it through its control
 * window, found by class name. Requests are posted, not sent, so a hung instance cannot block the
 * caller; waiting for its end is bounded by a timeout.
 */
#include "windows/instance.hpp"

#include <string>

#include "windows/messages.hpp"
#include "windows/text.hpp"

namespace win {

InstanceLock lock_instance(std::string_view mutex_name) {
  const std::wstring name = to_utf16(mutex_name);
  InstanceLock lock;
  lock.mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  // Read at once, and on success too: an existing mutex still yields a valid handle, and only this
  // code tells it apart.
  const DWORD code = GetLastError();
  if (lock.mutex == nullptr) {
    if (code == ERROR_ACCESS_DENIED) {
      // The mutex exists but this process may not open it, which still proves another instance.
      lock.already_running = true;
    } else {
      lock.error = error_of_code(code);
    }
  } else if (code == ERROR_ALREADY_EXISTS) {
    lock.already_running = true;
  }
  return lock;
}

HWND find_running(std::string_view control_class) {
  const std::wstring name = to_utf16(control_class);
  return FindWindowW(name.c_str(), nullptr);
}

bool post_to_running(std::string_view control_class, UINT message, WPARAM wparam) {
  HWND window = find_running(control_class);
  return window != nullptr && PostMessageW(window, message, wparam, 0) != 0;
}

bool quit_running(std::string_view control_class, WPARAM wparam, DWORD timeout_ms) {
  HWND window = find_running(control_class);
  if (window == nullptr) return false;
  // The handle is opened before the request, so the process cannot end and
  // its id be reused in between.
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
  const BOOL posted = PostMessageW(window, wm_app_quit_running, wparam, 0);
  if (process != nullptr) {
    if (posted != 0) WaitForSingleObject(process, timeout_ms);
    CloseHandle(process);
  }
  // True says that a window was found, not that the process has ended.
  return true;
}

bool wait_for_process(std::uint32_t pid, DWORD timeout_ms) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that has already gone usually ends up here as well, so false does not prove it is
  // running.
  if (process == nullptr) return false;
  const bool ended = WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace win
