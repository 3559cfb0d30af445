// One running instance per character, and the ways a later start reaches the
// running one: the session-local mutex, the control window found by its
// class, and waiting for a process to end.
//
// Threads: the main thread at start-up.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "windows/error.hpp"

namespace win {

struct InstanceLock {
  HANDLE mutex = nullptr;  // kept open for the life of the process
  // Another instance holds the mutex: it existed, or it could not be opened
  // because an instance with other rights (an elevated one) made it.
  bool already_running = false;
  // Creating it failed for another reason: the start goes on unguarded.
  std::optional<SystemError> error;
};

InstanceLock lock_instance(std::string_view mutex_name);

// The running instance's control window (by class, any title); null if none.
HWND find_running(std::string_view control_class);

// Posts `message` to the running instance; false when none was found or the
// post failed.
bool post_to_running(std::string_view control_class, UINT message, WPARAM wparam);

// Asks the running instance to quit with `wparam` (1: uninstall, 2:
// reinstall) and waits until its process has ended, at most `timeout_ms`,
// so that whoever runs this next finds no file in use. False when no
// instance was found; true once asked, however the wait ended.
bool quit_running(std::string_view control_class, WPARAM wparam, DWORD timeout_ms);

// Waits at most `timeout_ms` for process `pid` to end; a process that is
// gone or cannot be opened is not waited for. True when it ended in time.
bool wait_for_process(std::uint32_t pid, DWORD timeout_ms);

}  // namespace win
