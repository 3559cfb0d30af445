// The clock of the shell and the player.
#pragma once

namespace platform {

// Seconds of a monotonic clock that stands still while the machine sleeps.
// Implementations must be callable from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The system's clock: the unbiased interrupt time on Windows, CLOCK_MONOTONIC
// (which does not count suspend) on Linux.
const Clock& system_clock();

}  // namespace platform
