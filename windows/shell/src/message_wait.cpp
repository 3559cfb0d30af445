/*
 * Lets the main loop sleep until a delay passes or a message arrives, and lets other code end that
 * sleep by posting to the published control window. The loop is expected to drain the queue with
 * dispatch_waiting_messages between waits.
 */
#include "windows/message_wait.hpp"

#include "shell/loop_wait.hpp"
#include "windows/messages.hpp"
#include "windows/sdk_gaps.hpp"

namespace win {

namespace {

std::atomic<HWND> control_window{nullptr};

}  // namespace

void publish_control_window(HWND window) {
  control_window.store(window);
}

void wake() {
  // Does nothing until a window is published; posting works from any thread.
  if (HWND window = control_window.load()) PostMessageW(window, wm_app_wake, 0, 0);
}

bool dispatch_waiting_messages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    // Messages behind WM_QUIT stay undispatched.
    if (message.message == WM_QUIT) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

MessageWait::MessageWait()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, create_waitable_timer_high_resolution,
                                    TIMER_ALL_ACCESS)) {}

MessageWait::~MessageWait() {
  if (timer_ != nullptr) CloseHandle(timer_);
}

void MessageWait::wait(double delay) {
  if (!shell::waits(delay)) return;
  ++wake_ups_;
  if (timer_ != nullptr) {
    LARGE_INTEGER due{};
    due.QuadPart = -shell::timer_due_100ns(delay);  // relative
    if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) != 0) {
      // MWMO_INPUTAVAILABLE also returns for messages already seen but still queued, which would
      // otherwise be slept through.
      MsgWaitForMultipleObjectsEx(1, &timer_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      return;
    }
  }
  // Reached when the timer could not be created or set; the timeout is then in whole milliseconds.
  HANDLE no_handles = nullptr;  // none are waited on: the count is 0
  MsgWaitForMultipleObjectsEx(0, &no_handles, shell::wait_timeout_ms(delay), QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
}

}  // namespace win
