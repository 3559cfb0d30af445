// Random bytes, and the random texts the program names things with.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace platform {

// Fills `out` from the system's preferred generator (getrandom on Linux;
// BCryptGenRandom, then SystemFunction036 on Windows). False when none of
// them delivered.
bool system_random_bytes(std::span<std::byte> out);

// The system's generator, else the SHA-256 of the time, the process id and a
// process-wide counter: never fails, and differs per process and per call,
// which is all temporary names and fresh identifiers need.
void random_bytes(std::span<std::byte> out);

// 16 lowercase hexadecimal digits.
std::string random_hex16();

// A version 4 UUID as 36 characters of lowercase text, 8-4-4-4-12.
std::string random_uuid();

}  // namespace platform
