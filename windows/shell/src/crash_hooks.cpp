#include "windows/crash_hooks.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <shellapi.h>

#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "shell/crash.hpp"
#include "shell/log.hpp"
#include "shell/rescue.hpp"
#include "windows/text.hpp"

#ifndef PONDEL_RESCUE_TEST_STOPS
#define PONDEL_RESCUE_TEST_STOPS 0
#endif

namespace win {
namespace {

std::atomic<DWORD> main_thread{0};
std::atomic<DWORD> rescuing_thread{0};
std::atomic<HWND> tray_window{nullptr};

// Exit codes of the detectors.
constexpr UINT panic_exit_code = 3;
constexpr UINT stall_exit_code = 1;

std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  // CommandLineToArgvW's rules: backslashes double only before a quote.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::expected<void, std::string> start_again_impl(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments) {
  std::wstring line = quoted_argument(executable.wstring());
  for (const std::string& argument : arguments) {
    line += L" " + quoted_argument(to_utf16(argument));
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  // Once more after a moment: a busy system (seen under Wine) may refuse
  // one start, and this is the character's only way back.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 2 && started == FALSE; ++attempt) {
    if (attempt > 0) Sleep(200);
    std::wstring command = line;  // CreateProcessW may write into it
    started = CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &start, &process);
    if (started == FALSE) error = GetLastError();
  }
  if (started == FALSE) {
    return std::unexpected("CreateProcessW failed: WIN32_ERROR(" + std::to_string(error) + ")");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

class SystemRescueHost final : public shell::RescueHost {
 public:
  std::int64_t unix_now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  void remove_tray_icon() override {
    HWND window = tray_window.exchange(nullptr);
    if (window == nullptr) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }

  std::expected<void, std::string> start_again(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments) override {
    return start_again_impl(executable, arguments);
  }
};

// Runs the rescue for a failure on this thread. True: end the process now.
// A failure on another thread while a rescue runs waits here for that rescue
// to end the process; one inside the rescue itself ends it at once.
bool rescue_here(const shell::Failure& failure) {
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  if (!rescuing_thread.compare_exchange_strong(expected, self)) {
    if (expected == self) return true;
    for (;;)
      Sleep(INFINITE);
  }
  SystemRescueHost host;
  shell::rescue(shell::rescue_state(), shell::rescue_config(), host, failure);
  return true;
}

[[noreturn]] void end_process(UINT code) {
  TerminateProcess(GetCurrentProcess(), code);
  for (;;)
    Sleep(INFINITE);
}

std::optional<shell::ModuleOffset> module_of(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      module == nullptr) {
    return std::nullopt;
  }
  wchar_t path[MAX_PATH * 2];
  const DWORD length = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  return shell::ModuleOffset{to_utf8(std::wstring_view(path, length)),
                             reinterpret_cast<std::uintptr_t>(address) - base};
}

HMODULE own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&own_module), &module);
  return module;
}

// Where abort() was called from: the first frame of our own module below the
// signal handler and the C runtime's frames.
std::string abort_site() {
  void* frames[32];
  const USHORT count =
      RtlCaptureStackBackTrace(1, static_cast<DWORD>(std::size(frames)), frames, nullptr);
  const HMODULE own = own_module();
  bool left_own = false;
  for (USHORT i = 0; i < count; ++i) {
    const auto module = module_of(frames[i]);
    HMODULE handle = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(frames[i]), &handle);
    if (handle != own) {
      left_own = true;
    } else if (left_own && module) {
      // A return address points just after its call.
      const std::string& path = module->module_path;
      const std::size_t slash = path.find_last_of("\\/");
      std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      if (name.empty()) name = "?";
      char offset[32];
      (void)std::snprintf(offset, sizeof offset, "+0x%llx",
                          static_cast<unsigned long long>(module->offset - 1));
      return name + offset;
    }
  }
  return "?";
}

void on_abort_signal(int /*signal*/) {
  if (rescue_here({"panic", abort_site(), failing_thread_name(), "abort() was called"})) {
    end_process(panic_exit_code);
  }
}

[[noreturn]] void on_terminate() {
  std::string message = "std::terminate was called";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception";
    }
  }
  rescue_here({"panic", "std::terminate", failing_thread_name(), message});
  end_process(panic_exit_code);
}

// libgcc raises these for C++ throws and unwinds; when no frame takes one,
// letting it continue makes the C++ runtime call std::terminate, whose hook
// knows the exception's text.
bool is_cxx_exception(DWORD code) {
  return code == 0x20474343 || code == 0x21474343 || code == 0x22474343;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  if (record == nullptr) return EXCEPTION_EXECUTE_HANDLER;
  if (is_cxx_exception(record->ExceptionCode) &&
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  const auto address = reinterpret_cast<std::uint64_t>(record->ExceptionAddress);
  rescue_here({"fault",
               shell::fault_at(module_of(record->ExceptionAddress), address,
                               static_cast<std::uint32_t>(record->ExceptionCode)),
               failing_thread_name(), ""});
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::expected<void, std::string> start_again(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments) {
  return start_again_impl(executable, arguments);
}

void install_crash_hooks() {
  main_thread.store(GetCurrentThreadId());
  // abort() would show "abnormal program termination" in a message box
  // before raising SIGABRT, and a crashing program must not wait on a user.
  _set_error_mode(_OUT_TO_STDERR);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  (void)std::signal(SIGABRT, on_abort_signal);
  std::set_terminate(on_terminate);
  SetUnhandledExceptionFilter(on_unhandled_exception);
}

std::string failing_thread_name() {
  if (GetCurrentThreadId() == main_thread.load()) return "main";
  return platform::current_thread_name();
}

void panic(std::string_view message, std::source_location where) {
  rescue_here({"panic", shell::panic_at(where), failing_thread_name(), std::string(message)});
  end_process(panic_exit_code);
}

std::unique_ptr<shell::Watchdog> start_watchdog(std::chrono::milliseconds interval) {
  return std::make_unique<shell::Watchdog>(
      shell::rescue_state(), [] { return shell::clock_ms(platform::system_clock().now()); },
      [](const shell::Failure& failure) {
        if (rescue_here(failure)) end_process(stall_exit_code);
      },
      interval);
}

void publish_tray_window(HWND control) {
  tray_window.store(control);
}

bool test_stops_allowed(bool app_debug) {
  return PONDEL_RESCUE_TEST_STOPS != 0 || app_debug;
}

void rescue_test_stop(WPARAM which) {
  const shell::RescueConfig* config = shell::rescue_config();
  if (config == nullptr || !config->test_stops) return;
  shell::log("rescue", "test stop " + std::to_string(which));
  switch (which) {
    case 1:
      panic("a test panic");
    case 2:
      std::thread([] {
        platform::set_current_thread_name("test-crash");
        // Through a volatile address, so that the compiler cannot see the null.
        volatile std::uintptr_t nowhere = 0;
        // NOLINTNEXTLINE(performance-no-int-to-ptr,clang-analyzer-core.NullDereference)
        *reinterpret_cast<volatile int*>(nowhere) = 1;  // cppcheck-suppress nullPointer
      }).detach();
      return;
    case 3:
      for (;;)
        Sleep(INFINITE);
    default:
      return;
  }
}

}  // namespace win
