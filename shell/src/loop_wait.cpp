#include "shell/loop_wait.hpp"

#include <cmath>
#include <limits>

#include "shell/rescue.hpp"

namespace shell {

namespace {

// ceil(value) within [low, high]; NaN gives low.
template <class Int>
Int ceil_within(double value, Int low, Int high) {
  const double up = std::ceil(value);
  if (!(up > static_cast<double>(low))) return low;  // also NaN
  // `high` as a double may round up past it; anything at or beyond is high.
  if (up >= static_cast<double>(high)) return high;
  return static_cast<Int>(up);
}

}  // namespace

std::uint64_t waiting_deadline_ms(double now, double delay) {
  const std::uint64_t start = clock_ms(now);
  const std::uint64_t allowance = clock_ms((delay > 0.0 ? delay : 0.0) + 45.0);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return start > max - allowance ? max : start + allowance;
}

bool waits(double delay) {
  return !(delay <= 0.0);
}

std::int64_t timer_due_100ns(double delay) {
  return ceil_within<std::int64_t>(delay * 1e7, 2, std::numeric_limits<std::int64_t>::max());
}

std::uint32_t wait_timeout_ms(double delay) {
  return ceil_within<std::uint32_t>(delay * 1000.0, 0, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace shell
