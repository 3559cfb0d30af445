// The message loop's system half: dispatching what waits, sleeping until the
// tick's delay passed or input or a posted message arrived, and waking the
// loop from other threads.
//
// The sleep uses a high-resolution waitable timer so that 1/120 s periods
// hold without busy waiting; where no such timer can be made (or setting it
// fails) it falls back to a millisecond time-out.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace win {

// Main thread: the control window that other threads may wake. Null: none
// yet (wake does nothing), or no longer.
void publish_control_window(HWND window);
// Any thread: posts the wake message to the published control window.
void wake();

// Main thread: translates and dispatches every waiting message; false when
// WM_QUIT came (the rest stays queued).
bool dispatch_waiting_messages();

// Main thread.
class MessageWait {
 public:
  MessageWait();
  ~MessageWait();
  MessageWait(const MessageWait&) = delete;
  MessageWait& operator=(const MessageWait&) = delete;

  // Made at construction; false: waits use the plain time-out.
  bool has_timer() const { return timer_ != nullptr; }

  // Sleeps until `delay` seconds passed, input arrived or a message was
  // posted. A delay of 0 or less returns at once.
  void wait(double delay);

  // Returns of wait() that slept, since construction.
  std::uint64_t wake_ups() const { return wake_ups_; }

 private:
  HANDLE timer_ = nullptr;
  std::uint64_t wake_ups_ = 0;
};

}  // namespace win
