// How often idle actions come: every `min` to `max` seconds, uniformly at
// random, from the character's idleEverySeconds.
#pragma once

#include <optional>
#include <span>

namespace shell {

struct IdleRange {
  double min = 0;
  double max = 0;
  friend bool operator==(const IdleRange&, const IdleRange&) = default;
};

// Exactly two numbers: min the first, max the larger of the two (min when
// the second is NaN). None (no idle actions) for any other length or when
// min is not above 0.
std::optional<IdleRange> idle_range(std::span<const double> idle_every_seconds);

}  // namespace shell
