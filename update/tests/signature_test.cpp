#include "update/signature.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

std::string failure(const std::expected<void, std::string>& result) {
  return result ? std::string() : result.error();
}

std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s));
}

// RFC 8032's first Ed25519 test vector: empty message.
constexpr const char* rfc_seed_hex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* rfc_public_hex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* rfc_signature_hex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

template <std::size_t N>
std::array<unsigned char, N> from_hex(const char* hex) {
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

TEST(Signature, MatchesTheStandardVector) {
  const auto seed = from_hex<32>(rfc_seed_hex);
  const auto key = from_hex<32>(rfc_public_hex);
  EXPECT_EQ(update::public_key_of(seed), key);
  const update::Signature signature = update::sign({}, seed);
  EXPECT_EQ(signature, from_hex<64>(rfc_signature_hex));
  EXPECT_TRUE(update::verify({}, signature, key));
}

TEST(Signature, Base64RoundTripsAndRefusesOtherLengths) {
  const update::Seed seed = update::new_seed();
  const update::PublicKey key = update::public_key_of(seed);
  const std::string text = update::to_base64(key);
  EXPECT_EQ(text.size(), 44U);
  EXPECT_EQ(update::parse_public_key(" " + text + "\n").value_or(update::PublicKey{}), key);
  EXPECT_NE(update::new_seed(), seed);

  struct Case {
    std::string text;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"", "0 bytes"},
      {update::to_base64(std::vector<unsigned char>(31, 1)), "31 bytes"},
      {update::to_base64(std::vector<unsigned char>(64, 1)), "64 bytes"},
      {text.substr(0, 43), "not base64"},    // padding cut off
      {"@" + text.substr(1), "not base64"},  // a character outside the alphabet
      {text + "AAAA", "not base64"},         // data after the padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = update::parse_public_key(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
  }
}

TEST(Signature, FileCheckRefusesAnyChange) {
  pondel_test::TempDir dir;
  const auto file = dir.path() / "setup.exe";
  std::string content(100'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 + 3);
  pondel_test::write(file, content);
  const update::Seed seed = update::new_seed();
  const update::PublicKey key = update::public_key_of(seed);
  const std::string signature = update::to_base64(update::sign(bytes(content), seed));
  constexpr std::uint64_t cap = 1'000'000;
  EXPECT_TRUE(update::verify_file(file, signature, key, cap));

  const update::PublicKey other = update::public_key_of(update::new_seed());
  EXPECT_EQ(failure(update::verify_file(file, signature, other, cap)),
            "the signature does not match");

  std::string tampered = content;
  tampered[54'321] = static_cast<char>(tampered[54'321] ^ 0x01);
  pondel_test::write(file, tampered);
  EXPECT_EQ(failure(update::verify_file(file, signature, key, cap)),
            "the signature does not match");
  pondel_test::write(file, content.substr(0, content.size() - 1));
  EXPECT_FALSE(update::verify_file(file, signature, key, cap));

  EXPECT_NE(failure(update::verify_file(dir.path() / "missing.exe", signature, key, cap))
                .find("cannot open"),
            std::string::npos);
  EXPECT_NE(failure(update::verify_file(dir.path(), signature, key, cap)).find("cannot open"),
            std::string::npos);
  EXPECT_NE(failure(update::verify_file(file, "not a signature", key, cap)).find("not base64"),
            std::string::npos);
  pondel_test::write(file, content);
  EXPECT_EQ(failure(update::verify_file(file, signature, key, content.size() - 1)),
            "the file has 100000 bytes, more than the largest installer this build takes "
            "(99999 bytes)");
}

// The file check hashes as it reads; it must agree with libsodium's own
// check on every signature, good or changed anywhere, and on messages that
// span several of its pieces.
TEST(Signature, FileCheckAgreesWithTheWholeMessageCheck) {
  pondel_test::TempDir dir;
  const auto file = dir.path() / "message";
  unsigned state = 12345;
  const auto next = [&] {
    state = state * 1103515245U + 12345U;
    return state >> 8;
  };
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{200'001}}) {
    std::string message(size, '\0');
    for (char& c : message)
      c = static_cast<char>(next());
    pondel_test::write(file, message);
    const auto held = platform::HeldFile::open(file);
    ASSERT_TRUE(held) << held.error();
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(std::to_string(size) + " bytes, round " + std::to_string(round));
      const update::Seed seed = update::new_seed();
      update::PublicKey key = update::public_key_of(seed);
      update::Signature signature = update::sign(bytes(message), seed);
      // Round 0 as signed; then one bit of R, S or the key changed, or S
      // pushed past the group order (S + L, the same scalar, not canonical).
      if (round > 0 && round % 4 == 1) signature[next() % 32] ^= 1U << (next() % 8);
      if (round > 0 && round % 4 == 2) signature[32 + next() % 32] ^= 1U << (next() % 8);
      if (round > 0 && round % 4 == 3) key[next() % 32] ^= 1U << (next() % 8);
      if (round > 0 && round % 4 == 0) {
        // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
        constexpr std::array<unsigned, 32> order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0x10};
        unsigned carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
          const unsigned sum = signature[32 + i] + order[i] + carry;
          signature[32 + i] = static_cast<unsigned char>(sum & 0xFF);
          carry = sum >> 8;
        }
      }
      const bool whole = update::verify(bytes(message), signature, key);
      const auto streamed = update::verify(*held, signature, key);
      ASSERT_TRUE(streamed) << streamed.error();
      EXPECT_EQ(*streamed, whole);
      if (round == 0) {
        EXPECT_TRUE(whole);
      }
    }
  }
}

}  // namespace
