/*
 * Passes the loop's clock, message, menu and sleep requests on to the window layer, and borrows
 * the app state for each tick. With debugging on, ticks also drive a count that subtracts totals
 * saved at the start of a span from the current ones.
 */
#include "loop_host.hpp"

#include <cstdio>

#include "shell/log.hpp"

namespace win {

namespace {

constexpr double count_window_seconds = 10.0;

}  // namespace

LoopHost::LoopHost(AppWindows& windows, bool debug) : windows_(windows), debug_(debug) {}

double LoopHost::now() {
  return shell_now();
}

bool LoopHost::dispatch_messages() {
  return dispatch_waiting_messages();
}

void LoopHost::open_menu(bool from_tray) {
  if (windows_.parts().open_menu) windows_.parts().open_menu(from_tray);
}

std::optional<double> LoopHost::tick(double now) {
  auto app = shell::thread_app().borrow();
  // With no state to borrow, the tick gives no delay and goes uncounted.
  if (!app) return std::nullopt;
  const double delay = (*app)->tick(now);
  if (debug_) count(now);
  return delay;
}

void LoopHost::wait(double delay) {
  wait_.wait(delay);
}

void LoopHost::count(double now) {
  // A negative start means no span has begun, so the first call only saves the totals.
  if (window_start_ < 0) {
    window_start_ = now;
    wake_ups_at_start_ = wait_.wake_ups();
    draws_at_start_ = windows_.draws();
    return;
  }
  const double span = now - window_start_;
  // The first tick at or past the limit closes the span: ticks at 0, 9.9 and 10.4 log 10.4 s.
  if (!(span >= count_window_seconds)) return;
  char line[128];
  const int n =
      std::snprintf(line, sizeof line, "loop: %llu wake-ups, %llu draws in %.1f s",
                    static_cast<unsigned long long>(wait_.wake_ups() - wake_ups_at_start_),
                    static_cast<unsigned long long>(windows_.draws() - draws_at_start_), span);
  if (n > 0) shell::log("app", line);
  window_start_ = now;
  wake_ups_at_start_ = wait_.wake_ups();
  draws_at_start_ = windows_.draws();
}

}  // namespace win
