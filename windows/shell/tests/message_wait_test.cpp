/*
 * Tests the wait between messages: it sleeps for a time in seconds, ends early when another thread
 * posts a wake, and counts its wake-ups. Also checks that dispatching reports a quit message.
 */
#include "windows/message_wait.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "windows/messages.hpp"

namespace {

class MessageOnlyWindow {
 public:
  MessageOnlyWindow() {
    window_ = CreateWindowExW(0, L"STATIC", L"wake", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~MessageOnlyWindow() { DestroyWindow(window_); }
  MessageOnlyWindow(const MessageOnlyWindow&) = delete;
  MessageOnlyWindow& operator=(const MessageOnlyWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

TEST(MessageWait, TheHighResolutionTimerIsMade) {
  const win::MessageWait wait;
  EXPECT_TRUE(wait.has_timer());
}

// A wake from another thread ends an hour's sleep: the wait returns with the
// wake message queued.
TEST(MessageWait, WakeFromAnotherThreadEndsTheSleep) {
  MessageOnlyWindow window;
  ASSERT_NE(window.get(), nullptr);
  // wake() takes no window, so this must come before the thread starts.
  win::publish_control_window(window.get());
  win::MessageWait wait;
  std::thread waker([] { win::wake(); });
  wait.wait(3600.0);
  waker.join();
  MSG message{};
  EXPECT_NE(PeekMessageW(&message, window.get(), win::wm_app_wake, win::wm_app_wake, PM_REMOVE), 0);
  EXPECT_EQ(wait.wake_ups(), 1U);
  // Withdrawn before the window's destructor runs, so no later wake is sent to a dead handle.
  win::publish_control_window(nullptr);
}

TEST(MessageWait, NoDelayDoesNotSleepAndQuitStopsTheDispatch) {
  win::MessageWait wait;
  wait.wait(0.0);
  wait.wait(-1.0);
  // Zero and negative delays return without being counted.
  EXPECT_EQ(wait.wake_ups(), 0U);
  wait.wait(0.001);
  EXPECT_EQ(wait.wake_ups(), 1U);

  PostQuitMessage(0);
  EXPECT_FALSE(win::dispatch_waiting_messages());
  // The first call took the quit message off the queue, so the next one reports true again.
  EXPECT_TRUE(win::dispatch_waiting_messages());
}

}  // namespace
