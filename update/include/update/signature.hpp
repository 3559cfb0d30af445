// Ed25519 signatures of installers, in the base64 forms makers paste into a
// feed: a 32-byte public key, a 32-byte private seed, a 64-byte signature,
// each standard base64 with padding. The updater checks a whole downloaded
// file against the build's public key, mapped; pondel-tool
// makes keys and signatures with the same code. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace update {

using PublicKey = std::array<unsigned char, 32>;
using Seed = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

std::string to_base64(std::span<const unsigned char> bytes);

// Exactly N bytes in strict base64 (blanks around the text are allowed).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64);
std::expected<Seed, std::string> parse_seed(std::string_view base64);
std::expected<Signature, std::string> parse_signature(std::string_view base64);

// A new random private seed.
Seed new_seed();
PublicKey public_key_of(const Seed& seed);

Signature sign(std::span<const std::byte> message, const Seed& seed);
bool verify(std::span<const std::byte> message, const Signature& signature, const PublicKey& key);

// The same check over the whole of an open file, mapped: an installer is
// never copied onto the heap. The error is a mapping failure; false: the
// signature does not hold.
std::expected<bool, std::string> verify(const platform::HeldFile& file, const Signature& signature,
                                        const PublicKey& key);

// Opens the file and checks `signature_base64` over it; a file larger than
// `max_bytes` is refused unread. The error says which of opening, the size,
// decoding, reading or the check failed.
std::expected<void, std::string> verify_file(const std::filesystem::path& file,
                                             std::string_view signature_base64,
                                             const PublicKey& key, std::uint64_t max_bytes);

// The size refusal of verify_file, for callers that open the file themselves.
std::expected<void, std::string> within_cap(std::uint64_t size, std::uint64_t max_bytes);

}  // namespace update
