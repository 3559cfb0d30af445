// A small program that fails on purpose in the way its environment asks, with
// the real crash machinery installed, for the crash tests to watch from
// outside. Every start appends "<pid> <arguments>" to starts.log; a copy
// started with "--restarted <pid>" first waits for that process to end.
//
//   PONDEL_PROBE_DIR    folder of crash.json, debug.log and starts.log
//   PONDEL_PROBE_FAIL   main-fault, worker-fault, unnamed-fault, invariant,
//                       panic, exception, stuck, or window (a control window
//                       whose class is PONDEL_PROBE_CLASS takes
//                       WM_APP_RESCUE_TEST and WM_CLOSE)
//   PONDEL_PROBE_AGAIN  "1": a restarted copy fails again; otherwise it ends
//   APP_DEBUG           "1" accepts test stops
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <shellapi.h>

#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "shell/log.hpp"
#include "shell/rescue.hpp"
#include "windows/crash_hooks.hpp"
#include "windows/text.hpp"

namespace {

constexpr UINT wm_app_rescue_test = WM_APP + 4;

std::string env(const char* name) {
  const char* value =
      std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  return value != nullptr ? value : "";
}

std::uint64_t now_ms() {
  return shell::clock_ms(platform::system_clock().now());
}

// The failure asked for, through a volatile address so that the compiler cannot see the null.
void fault_here() {
  volatile std::uintptr_t nowhere = 0;
  // NOLINTNEXTLINE(performance-no-int-to-ptr,clang-analyzer-core.NullDereference)
  *reinterpret_cast<volatile int*>(nowhere) = 1;  // cppcheck-suppress nullPointer
}

void on_worker(const char* name, void (*work)()) {
  std::thread worker([name, work] {
    if (name != nullptr) platform::set_current_thread_name(name);
    work();
  });
  worker.join();
}

LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == wm_app_rescue_test) {
    win::rescue_test_stop(wparam);
    return 0;
  }
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A loop that promises the watchdog a turn within a second, for a minute.
int run_window(const std::wstring& class_name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = control_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (RegisterClassExW(&window_class) == 0) return 20;
  if (CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), class_name.c_str(), WS_POPUP, 0, 0, 0,
                      0, nullptr, nullptr, window_class.hInstance, nullptr) == nullptr) {
    return 21;
  }
  const std::uint64_t until = now_ms() + 60'000;
  while (now_ms() < until) {
    shell::rescue_state().deadline_ms.store(now_ms() + 1000);
    shell::set_phase(shell::rescue_state(), shell::LoopPhase::messages);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    shell::set_phase(shell::rescue_state(), shell::LoopPhase::waiting);
    // cppcheck-suppress nullPointer ; no handles, only messages
    MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return 0;
}

}  // namespace

// A GUI program like the app, so that the C runtime treats it as one.
int main() {
  const std::filesystem::path folder = win::to_utf16(env("PONDEL_PROBE_DIR"));
  const std::string mode = env("PONDEL_PROBE_FAIL");
  const bool again = env("PONDEL_PROBE_AGAIN") == "1";
  const bool debug = env("APP_DEBUG") == "1";
  const std::wstring class_name = win::to_utf16(env("PONDEL_PROBE_CLASS"));
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string arguments;
  for (int i = 1; i < argc; ++i)
    arguments += " " + win::to_utf8(argv[i]);
  const bool restarted = argc > 2 && std::wstring_view(argv[1]) == L"--restarted";
  // As the app does at start-up: the failed copy finishes its rescue first.
  if (restarted) {
    const auto pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    if (HANDLE previous = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
      WaitForSingleObject(previous, 60'000);
      CloseHandle(previous);
    }
  }
  {
    std::ofstream starts(folder / "starts.log", std::ios::app | std::ios::binary);
    starts << GetCurrentProcessId() << arguments << "\n";
  }

  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  shell::configure_rescue({folder / "crash.json", exe, win::test_stops_allowed(debug)});
  if (!shell::debug_log().open_file(folder / "debug.log")) return 10;
  win::install_crash_hooks();
  auto watchdog = win::start_watchdog(std::chrono::milliseconds(100));

  if (restarted && !again) return 0;

  if (mode == "main-fault") {
    fault_here();
  } else if (mode == "worker-fault") {
    on_worker("probe-worker", fault_here);
  } else if (mode == "unnamed-fault") {
    on_worker(nullptr, fault_here);
  } else if (mode == "invariant") {
    on_worker("probe-worker", [] { std::abort(); });
  } else if (mode == "panic") {
    win::panic("probe panic");
  } else if (mode == "exception") {
    on_worker("probe-worker", [] { throw std::runtime_error("probe exception"); });
  } else if (mode == "stuck") {
    shell::rescue_state().deadline_ms.store(now_ms() + 300);
    shell::set_phase(shell::rescue_state(), shell::LoopPhase::player);
    for (;;)
      Sleep(INFINITE);
  } else if (mode == "window") {
    return run_window(class_name);
  }
  return 30;  // no failure asked for
}
