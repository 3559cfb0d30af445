// json::parse judged by nlohmann-json (json_oracle.hpp) on many small texts:
// a few seed documents, every prefix of them and every one-byte deletion,
// insertion and replacement, which between them reach each refusal from
// each state of the reader.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json_oracle.hpp"

namespace {

std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f || c == '\\') {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

class Judge {
 public:
  void check(std::string_view text) {
    ++checked_;
    const std::string difference = json_oracle::compare(text);
    if (difference.empty()) return;
    if (++differences_ <= 20) ADD_FAILURE() << printable(text) << "\n" << difference;
  }
  int differences() const { return differences_; }
  int checked() const { return checked_; }

 private:
  int differences_ = 0;
  int checked_ = 0;
};

TEST(JsonDifferential, AgreesWithNlohmannOnSeedsAndTheirMutations) {
  std::string large = "{";  // past the size where duplicates are looked up in a set
  for (int i = 0; i < 18; ++i)
    large += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
  large += '}';
  const std::string seeds[] = {
      R"({"a": [1, -2, 3.5e-3, 18446744073709551615, -9223372036854775808, 1E+2], "b": "x\u00e9\n"})",
      std::string(
          "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\x9f\xbf\xf4\x8f\xbf\xbf\", 0, -0, ") +
          "12345678901234567890, -1.5E-2, 4.9e-324, 1e-400, 1e400]",
      "\xef\xbb\xbf{\n\t\"k\" : [ true , false , null ] ,\r\n \"k2\":{\"n\":{\"m\":[[], {}]}}\n}",
      R"("\u0041\uD834\uDD1E\b\f\n\r\t\u0000\"\\\/ tail")",
      large,
  };
  using namespace std::literals;
  const std::string_view bytes =
      "\"\\,:[]{}01-+.eEutx \n\t\x01\x1f\x7f\x80\xbf\xc3\xed\xf4\xff\0"sv;

  Judge judge;
  for (const std::string& seed : seeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n)
      judge.check(std::string_view(seed).substr(0, n));
    for (std::size_t i = 0; i < seed.size(); ++i) {
      std::string text(seed);
      judge.check(text.erase(i, 1));
      for (const char b : bytes) {
        text = seed;
        text[i] = b;
        judge.check(text);
        text = seed;
        judge.check(text.insert(i, 1, b));
      }
    }
  }
  EXPECT_EQ(judge.differences(), 0) << "of " << judge.checked() << " texts";
}

}  // namespace
