// The controller's random numbers: xorshift64*, small and reproducible from
// its seed, which is all picking idle actions and their times needs.
#pragma once

#include <cstdint>

namespace shell {

class XorShift64Star {
 public:
  // A zero state would stay zero for ever: the seed must not be 0.
  explicit XorShift64Star(std::uint64_t seed);

  std::uint64_t next();
  // Uniform in [0, 1): the top 53 bits of the next output.
  double unit();

 private:
  std::uint64_t state_;
};

// The seed of a run: 8 random bytes of the system XOR the Unix time in
// nanoseconds, with the lowest bit set so that it is never 0.
std::uint64_t mix_seed(std::uint64_t random_bits, std::int64_t unix_ns);
// mix_seed over the system's random source and clock.
std::uint64_t system_seed();

}  // namespace shell
