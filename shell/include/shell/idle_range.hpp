// How often idle actions come: every `min` to `max` seconds, uniformly at
// random, from the character's idleEverySeconds.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace shell {

struct IdleRange {
  double min = 0;
  double max = 0;
  friend bool operator==(const IdleRange&, const IdleRange&) = default;
};

// Exactly two numbers: min the first (a negative one counts as 0), max the
// larger of the two (min when the second is NaN). The error says why idle
// actions are off: any other length, a first number that is NaN, or a max
// not above 0 (an attempt would come due at once, for ever). A min of 0 is
// fine: the controller makes one idle attempt per tick at most.
std::expected<IdleRange, std::string> idle_range(std::span<const double> idle_every_seconds);

}  // namespace shell
