/*
 * Reads CLOCK_MONOTONIC as seconds in a double, through one shared object without state, built on
 * first use, so calls from several threads need no lock.
 */
#include "platform/clock.hpp"

#include <time.h>  // NOLINT(modernize-deprecated-headers): POSIX clock_gettime is declared here

namespace platform {
namespace {

class MonotonicClock final : public Clock {
 public:
  double now() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
};

}  // namespace

const Clock& system_clock() {
  static const MonotonicClock clock;
  return clock;
}

}  // namespace platform
