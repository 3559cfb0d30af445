/*
 * Checks UTF-8 to UTF-16 conversion and back, including characters beyond 16 bits and malformed
 * input.
 */
#include "windows/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowsText, RoundTripsThroughUtf16) {
  const std::string samples[] = {"", "plain", "Tovi \xc3\xa9\xe2\x82\xac", "\xf0\x9f\x90\xbe paw"};
  for (const std::string& s : samples)
    EXPECT_EQ(win::to_utf8(win::to_utf16(s)), s);
  EXPECT_EQ(win::to_utf16("\xf0\x9f\x90\xbe").size(), 2U);  // a surrogate pair
  // 0xFF never occurs in UTF-8, so U+FFFD replaces it.
  EXPECT_EQ(win::to_utf16("a\xff"), L"a\xfffd");
}

}  // namespace
