/*
 * Pins down how version texts are parsed, printed and ordered. Valid texts must survive a round
 * trip unchanged, malformed ones must be refused, and a sorted list is compared pair by pair in
 * both directions.
 */
#include "update/version.hpp"

#include <compare>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

update::Version v(const std::string& text) {
  auto parsed = update::parse_version(text);
  // Not fatal: a bad text is reported with the parser's error and a default Version is returned.
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? std::string() : parsed.error());
  return parsed.value_or(update::Version{});
}

TEST(Version, ReadsAndWritesBack) {
  for (const char* text : {"0.2.3", "10.0.1", "1.0.0-rc.1", "1.0.0-alpha-beta.7+build.5.x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(v(text).text(), text);
  }
  EXPECT_EQ(v("1.2.3").patch, 3U);
}

TEST(Version, RefusesWhatIsNotSemantic) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-rc..1", "1.2.3-01",
        "1.2.3+", "1.2.3-r$c", " 1.2.3", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(update::parse_version(text));
  }
}

TEST(Version, PrecedenceFollowsTheRules) {
  // Each strictly below the next.
  const std::vector<std::string> ascending = {
      "0.2.2",      "0.2.3-alpha",  "0.2.3-alpha.1", "0.2.3-alpha.beta",
      "0.2.3-beta", "0.2.3-beta.2", "0.2.3-beta.11", "0.2.3-rc.1",
      "0.2.3",      "0.2.10",       "0.10.0",        "1.0.0",
      "2.0.0",      "10.0.0"};
  // Numbers compare as numbers, so beta.2 is below beta.11 and 0.2.3 below 0.2.10; a pre-release
  // is below its release.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_TRUE(std::is_lt(update::compare(v(ascending[i]), v(ascending[i + 1]))));
    EXPECT_TRUE(std::is_gt(update::compare(v(ascending[i + 1]), v(ascending[i]))));
  }
  // Build metadata does not affect the order.
  EXPECT_TRUE(std::is_eq(update::compare(v("1.0.0+a"), v("1.0.0+b"))));
}

}  // namespace
