/*
 * Handles Ed25519 keys and signatures through libsodium: base64 text in and out, seed creation,
 * signing and checking. Text enters through decode, which insists on the exact byte count of a
 * key, seed or signature, so the other functions work on arrays of the right size. Each function
 * that calls libsodium runs ensure_sodium first, so callers have no initialisation order to
 * follow. verify_file puts the size cap before the signature work.
 */
#include "update/signature.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <sodium.h>

namespace update {
namespace {

// A repeated sodium_init returns 1, so a negative result alone counts as failure.
void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; failing means no usable RNG.
  if (sodium_init() < 0) std::abort();
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

template <std::size_t N>
std::expected<std::array<unsigned char, N>, std::string> decode(std::string_view base64,
                                                                std::string_view what) {
  ensure_sodium();
  base64 = trimmed(base64);
  // Room for whatever the text holds, so a wrong length is told as such.
  std::vector<unsigned char> bytes(base64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so a blank or line break inside the text is refused. Because `end`
  // is passed, the call can succeed after stopping early; comparing `end` with the end of the text
  // catches what was left over.
  const bool ok = sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(),
                                    nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) == 0;
  if (!ok || end != base64.data() + base64.size()) {
    return std::unexpected(std::string(what) + " is not base64");
  }
  // Must come before the copy, which reads N bytes. A 32-byte key given as the signature decodes
  // well and is reported as having 32 bytes, not 64.
  if (length != N) {
    return std::unexpected(std::string(what) + " has " + std::to_string(length) + " bytes, not " +
                           std::to_string(N));
  }
  std::array<unsigned char, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

}  // namespace

std::string to_base64(std::span<const unsigned char> bytes) {
  ensure_sodium();
  // The encoded length counts the terminating null: 32 bytes need 45, cut to 44 characters below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating null
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  return decode<crypto_sign_PUBLICKEYBYTES>(base64, "the public key");
}

std::expected<Seed, std::string> parse_seed(std::string_view base64) {
  return decode<crypto_sign_SEEDBYTES>(base64, "the private key");
}

std::expected<Signature, std::string> parse_signature(std::string_view base64) {
  return decode<crypto_sign_BYTES>(base64, "the signature");
}

Seed new_seed() {
  ensure_sodium();
  Seed seed{};
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

// Derives the pair from the seed and keeps the public half. The secret half is wiped with
// sodium_memzero, as a compiler may drop a plain clear of a local that is not read again.
PublicKey public_key_of(const Seed& seed) {
  ensure_sodium();
  PublicKey key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
  sodium_memzero(secret.data(), secret.size());
  return key;
}

// The seed is what callers keep as the private key; the longer secret key that libsodium signs
// with is derived anew on each call and wiped before returning.
Signature sign(std::span<const std::byte> message, const Seed& seed) {
  ensure_sodium();
  PublicKey key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  sodium_memzero(secret.data(), secret.size());
  return signature;
}

bool verify(std::span<const std::byte> message, const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

// An error means the file could not be read; false means it was read and the signature does not
// match. Callers must test both.
std::expected<bool, std::string> verify(const platform::HeldFile& file, const Signature& signature,
                                        const PublicKey& key) {
  const auto bytes = file.bytes();
  if (!bytes) return std::unexpected(bytes.error());
  return verify(*bytes, signature, key);
}

// The cap is inclusive: with a cap of 100, 100 bytes pass and 101 are refused.
std::expected<void, std::string> within_cap(std::uint64_t size, std::uint64_t max_bytes) {
  if (size <= max_bytes) return {};
  return std::unexpected("the file has " + std::to_string(size) +
                         " bytes, more than the largest installer this build takes (" +
                         std::to_string(max_bytes) + " bytes)");
}

// Judges size and signature alone; check_installer adds the version tests.
std::expected<void, std::string> verify_file(const std::filesystem::path& file,
                                             std::string_view signature_base64,
                                             const PublicKey& key, std::uint64_t max_bytes) {
  const auto opened = platform::HeldFile::open(file);
  if (!opened) return std::unexpected("cannot open the file: " + opened.error());
  if (auto fits = within_cap(opened->size(), max_bytes); !fits) return fits;
  const auto signature = parse_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  const auto holds = verify(*opened, *signature, key);
  if (!holds) return std::unexpected("cannot read the file: " + holds.error());
  if (!*holds) return std::unexpected(std::string("the signature does not match"));
  return {};
}

}  // namespace update
