/*
 * Checks the Ed25519 signing code at three levels: the primitives against a published vector, the
 * base64 text form of keys, and signatures over files on disk. Apart from the vector, a test makes
 * a new seed, derives the public key, signs the bytes in memory and then verifies what was written
 * to a file. Damage is done by rewriting that same file between checks, so the order of writes and
 * checks within a test matters.
 */
#include "update/signature.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

// Success becomes an empty string, so a check that wrongly passes shows up as a plain text
// mismatch.
std::string failure(const std::expected<void, std::string>& result) {
  return result ? std::string() : result.error();
}

// A view, not a copy: the string must outlive the call that uses it.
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
  // Reads two digits per byte, so "9d" becomes 157. The text must have at least 2 * N digits, as
  // its length is not checked.
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

TEST(Signature, MatchesTheStandardVector) {
  const auto seed = from_hex<32>(rfc_seed_hex);
  const auto key = from_hex<32>(rfc_public_hex);
  EXPECT_EQ(update::public_key_of(seed), key);
  // Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes, which
  // is why an exact comparison is possible.
  const update::Signature signature = update::sign({}, seed);
  EXPECT_EQ(signature, from_hex<64>(rfc_signature_hex));
  EXPECT_TRUE(update::verify({}, signature, key));
}

TEST(Signature, Base64RoundTripsAndRefusesOtherLengths) {
  const update::Seed seed = update::new_seed();
  const update::PublicKey key = update::public_key_of(seed);
  const std::string text = update::to_base64(key);
  // 32 bytes fill ten groups of three and leave two over, so there are eleven groups of four
  // characters, the last ending in one "=".
  EXPECT_EQ(text.size(), 44U);
  EXPECT_EQ(update::parse_public_key(" " + text + "\n").value_or(update::PublicKey{}), key);
  EXPECT_NE(update::new_seed(), seed);

  struct Case {
    std::string text;
    const char* says;
  };
  // The first three are valid base64 of the wrong size, and the message tells how many bytes were
  // found. An empty text decodes to 0 bytes, and 64 bytes is the size of a signature, not of a
  // key.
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
  // One bit changes and the length stays at 100,000 bytes.
  tampered[54'321] = static_cast<char>(tampered[54'321] ^ 0x01);
  pondel_test::write(file, tampered);
  EXPECT_EQ(failure(update::verify_file(file, signature, key, cap)),
            "the signature does not match");
  pondel_test::write(file, content.substr(0, content.size() - 1));
  EXPECT_FALSE(update::verify_file(file, signature, key, cap));

  EXPECT_NE(failure(update::verify_file(dir.path() / "missing.exe", signature, key, cap))
                .find("cannot open"),
            std::string::npos);
  // A directory exists but is no file to verify, and gets the same message as a missing one.
  EXPECT_NE(failure(update::verify_file(dir.path(), signature, key, cap)).find("cannot open"),
            std::string::npos);
  EXPECT_NE(failure(update::verify_file(file, "not a signature", key, cap)).find("not base64"),
            std::string::npos);
  // Restores all 100,000 bytes, because the file was left one byte short above. At 99,999 bytes it
  // would just fit the limit used here and the size message would not appear.
  pondel_test::write(file, content);
  EXPECT_EQ(failure(update::verify_file(file, signature, key, content.size() - 1)),
            "the file has 100000 bytes, more than the largest installer this build takes "
            "(99999 bytes)");
}

// The file check maps the file: an empty one (which cannot be mapped) and
// one of several pages check as their bytes do, and a change at either end
// is seen.
TEST(Signature, FileCheckOfEmptyAndMultiPageFiles) {
  pondel_test::TempDir dir;
  const auto file = dir.path() / "message";
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300'001}}) {
    SCOPED_TRACE(size);
    std::string message(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      message[i] = static_cast<char>(i * 13 + 5);
    const update::Seed seed = update::new_seed();
    const update::PublicKey key = update::public_key_of(seed);
    const update::Signature signature = update::sign(bytes(message), seed);
    std::vector<std::string> changed;
    if (size > 0) {
      // The first and the last byte. With a size of 1 both are byte 0, so the same change is
      // simply tried twice.
      for (const std::size_t at : {std::size_t{0}, size - 1}) {
        changed.push_back(message);
        changed.back()[at] = static_cast<char>(changed.back()[at] ^ 0x40);
      }
    }
    pondel_test::write(file, message);
    {
      // The inner block ends the hold on the file before the loop below writes to it again.
      const auto held = platform::HeldFile::open(file);
      ASSERT_TRUE(held) << held.error();
      EXPECT_EQ(held->size(), size);
      const auto holds = update::verify(*held, signature, key);
      ASSERT_TRUE(holds) << holds.error();
      EXPECT_TRUE(*holds);
    }
    for (const std::string& other : changed) {
      pondel_test::write(file, other);
      const auto held = platform::HeldFile::open(file);
      ASSERT_TRUE(held) << held.error();
      // A changed file must give a plain false, not an error: value_or(true) turns an error into a
      // failed expectation. verify_file differs in that it reports a mismatch as an error text.
      EXPECT_FALSE(update::verify(*held, signature, key).value_or(true));
    }
  }
}

}  // namespace
