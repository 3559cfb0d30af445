/*
 * Produces pseudo-random numbers from a 64-bit state, and seeds for it from system random bytes
 * mixed with the wall clock.
 */
#include "shell/xorshift.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/random.hpp"

namespace shell {

XorShift64Star::XorShift64Star(std::uint64_t seed) : state_(seed) {
  // Zero would stay zero through the shifts and XORs in next().
  if (seed == 0) std::abort();
}

std::uint64_t XorShift64Star::next() {
  std::uint64_t s = state_;
  s ^= s >> 12U;
  s ^= s << 25U;
  s ^= s >> 27U;
  state_ = s;
  return s * 0x2545F4914F6CDD1DULL;
}

// Keeps the top 53 bits, which a double holds exactly, so results run from 0 to 1 - 2^-53.
double XorShift64Star::unit() {
  // 2^-53
  return static_cast<double>(next() >> 11U) * 0x1.0p-53;
}

std::uint64_t mix_seed(std::uint64_t random_bits, std::int64_t unix_ns) {
  // The set low bit rules out the zero seed that the constructor aborts on.
  return (random_bits ^ std::bit_cast<std::uint64_t>(unix_ns)) | 1U;
}

std::uint64_t system_seed() {
  std::array<std::byte, sizeof(std::uint64_t)> bytes{};
  platform::random_bytes(bytes);
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes.data(), bytes.size());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return mix_seed(bits, ns);
}

}  // namespace shell
