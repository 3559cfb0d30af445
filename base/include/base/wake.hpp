// The wake-up hook of worker threads. A thread that hands a result to its
// owner thread (a decoded frame, a loaded file, a release check) calls it
// right after the hand-over, so that the owner's loop can sleep until there
// is work instead of polling. On Windows the hook posts a message to the
// control window; tests count the calls.
#pragma once

#include <functional>

namespace base {

// Called on the worker's thread, possibly from several threads at once: it
// must be thread-safe, quick, and must not call back into the worker. Empty:
// nobody is woken.
using WakeUp = std::function<void()>;

inline void wake(const WakeUp& hook) {
  if (hook) hook();
}

}  // namespace base
