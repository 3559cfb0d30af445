/*
 * Fills buffers with random bytes and turns such bytes into lower-case hex texts and version 4
 * UUIDs. Both text functions draw their bytes from random_bytes, which asks the system first, and
 * share to_hex for the digits.
 */
#include "platform/random.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include <sodium.h>

#include "platform/files.hpp"

namespace platform {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

std::string to_hex(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    // High half first, so the text reads in byte order: 0xA7 gives 10 and 7, hence "a7".
    out.push_back(hex_digits[v >> 4]);
    out.push_back(hex_digits[v & 15]);
  }
  return out;
}

}  // namespace

void random_bytes(std::span<std::byte> out) {
  if (system_random_bytes(out)) return;
  static std::atomic<std::uint64_t> counter{0};
  std::size_t done = 0;
  while (done < out.size()) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::string text =
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) +
        "-" + std::to_string(process_id()) + "-" + std::to_string(counter++);
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    // The last block may be shorter: 20 bytes are filled as 16 and then 4.
    const std::size_t n = std::min<std::size_t>(16, out.size() - done);
    for (std::size_t i = 0; i < n; ++i)
      out[done + i] = static_cast<std::byte>(hash[i]);
    done += n;
  }
}

std::string random_hex16() {
  // Two digits a byte, so 8 bytes make the 16 characters.
  std::array<std::byte, 8> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

std::string random_uuid() {
  std::array<std::byte, 16> b{};
  random_bytes(b);
  // The high half becomes the version digit 4 and the low half stays random: 0xB7 turns into 0x47.
  b[6] = (b[6] & std::byte{0x0F}) | std::byte{0x40};
  // The top two bits become 10, so this byte's first digit is 8, 9, a or b: 0xFF turns into 0xBF.
  b[8] = (b[8] & std::byte{0x3F}) | std::byte{0x80};
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace platform
