// Random bytes from the operating system's generator.
#pragma once

#include <cstddef>
#include <span>

namespace platform {

// Fills `out` from the system's preferred generator (getrandom on Linux;
// BCryptGenRandom, then SystemFunction036 on Windows). False when none of
// them delivered; the caller then falls back on its own.
bool system_random_bytes(std::span<std::byte> out);

}  // namespace platform
