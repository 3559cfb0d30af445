// How the message loop turns the tick's delay into a wait: the heartbeat
// deadline it promises the watchdog before sleeping, and the wait itself on
// a high-resolution waitable timer or, without one, as a time-out.
#pragma once

#include <cstdint>

namespace shell {

// now + max(delay, 0) + 45 s, in ms of the shell clock (saturating): the
// watchdog allows the whole sleep before it calls the loop stuck.
std::uint64_t waiting_deadline_ms(double now, double delay);

// A delay of 0 or less: the loop goes round without waiting.
bool waits(double delay);

// The timer's relative due time in 100 ns units (to be passed negated):
// ceil(delay × 10^7), at least 2 (200 ns).
std::int64_t timer_due_100ns(double delay);

// The plain wait's time-out: ceil(delay × 1000) ms within [0, 2^32 − 1].
std::uint32_t wait_timeout_ms(double delay);

}  // namespace shell
