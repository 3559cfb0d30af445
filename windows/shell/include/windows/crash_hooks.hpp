// The crash machinery's Windows half: the detectors that lead to the
// shell's rescue (shell/rescue.hpp) and what the rescue needs of Windows.
//
//   panic hook       a failed invariant (std::abort), an uncaught C++
//                    exception, or `panic` below, on any thread: a "panic"
//                    record with the thread's name; the process ends with 3.
//   exception filter an unhandled structured exception (access violation,
//                    ...) on any thread: a "fault" record with module+offset
//                    and the exception code; the process ends with that code.
//   watchdog         the thread "watch": a main loop whose heartbeat lapsed
//                    gives a "stuck" record; TerminateProcess with 1.
//
// After the record the rescue removes the tray icon published below and,
// within the chain rule, starts the executable again with
// "--restarted <pid>" (CreateProcessW, no handles inherited).
//
// Threads: install once on the main thread after shell::configure_rescue;
// the thread that installs counts as "main". Detectors run on the failing
// thread; the first failure wins, a later one on another thread waits for
// the process to end.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "shell/watchdog.hpp"

namespace win {

// The panic hook and the exception filter, for every thread of the process.
// Also keeps the C runtime's abort() from showing a message box first.
void install_crash_hooks();

// The failing thread's name as the record gives it: "main" for the thread
// that installed the hooks, else its description ("" when unnamed).
std::string failing_thread_name();

// A failed invariant that the program detects itself.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The watchdog over shell::rescue_state(). The interval is for tests.
std::unique_ptr<shell::Watchdog> start_watchdog(
    std::chrono::milliseconds interval = std::chrono::seconds(5));

// Starts `executable` with `arguments` (CreateProcessW, no handles
// inherited, once more after 200 ms if refused): the rescue's way back, and
// the updater's when its installer cannot start.
std::expected<void, std::string> start_again(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments);

// The control window that owns the tray icon (id 1), which the rescue
// removes so that no dead icon stays behind; null when there is none.
void publish_tray_window(HWND control);

// Test stops are accepted in a build made with PONDEL_RESCUE_TEST_STOPS, or
// when APP_DEBUG is "1".
bool test_stops_allowed(bool app_debug);

// WM_APP_RESCUE_TEST (main thread): without accepted test stops nothing
// happens. Otherwise "[rescue] test stop N" is logged, then 1 panics with
// "a test panic", 2 fails on a new thread named "test-crash", 3 sleeps for
// ever (the watchdog fires); other values do nothing more.
void rescue_test_stop(WPARAM which);

}  // namespace win
