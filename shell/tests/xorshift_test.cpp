// The controller's generator against values worked out by hand from its
// definition, and the seed's mixing.
#include "shell/xorshift.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(XorShift64Star, FollowsTheDefinition) {
  shell::XorShift64Star one(1);
  EXPECT_EQ(one.next(), 0x47e4ce4b896cdd1dULL);
  EXPECT_EQ(one.next(), 0xabcfa6a8e079651dULL);
  EXPECT_EQ(one.next(), 0xb9d10d8feb731f57ULL);

  shell::XorShift64Star other(0x123456789abcdefULL);
  EXPECT_DOUBLE_EQ(other.unit(), 0.4866410659567124);
  EXPECT_DOUBLE_EQ(other.unit(), 0.8337453945415488);
}

TEST(XorShift64Star, UnitStaysBelowOne) {
  shell::XorShift64Star random(0xffffffffffffffffULL);
  for (int i = 0; i < 10000; ++i) {
    const double u = random.unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(MixSeed, XorsTheTimeInAndSetsTheLowestBit) {
  EXPECT_EQ(shell::mix_seed(0xff00ff00ff00ff00ULL, 1767052800123456789), 0xe7852a282db73215ULL);
  // A time before 1970 mixes in as its two's complement.
  EXPECT_EQ(shell::mix_seed(0xff00ff00ff00ff00ULL, -5), 0xff00ff00ff00fbULL);
  EXPECT_EQ(shell::mix_seed(0, 0), 1U);
  EXPECT_NE(shell::system_seed(), 0U);
}

}  // namespace
