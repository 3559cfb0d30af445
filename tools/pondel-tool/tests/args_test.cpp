/*
 * Runs parse_args over small argument lists and checks both outcomes: the operands and options it
 * hands back, or the ArgError naming the argument at fault. Most cases share one rule set and sit
 * in tables, so a new case is usually one more row. Failures print the argument list of the row.
 * The last test covers only how an ArgError turns into a line of text.
 */
#include "../args.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tool::ArgError;
using tool::ArgRules;
using tool::parse_args;

// With room for one operand, a second one is the smallest list that goes over the limit: "f"
// passes, "f" "g" is refused at "g".
const ArgRules rules{.switches = {"--sorted"}, .options = {"--out", "--size"}, .max_operands = 1};

// One accepted list and its expected result. The given pairs stand in command-line order, and a
// switch is paired with an empty string.
struct Accepted {
  std::vector<std::string_view> args;
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> given;
};

TEST(ParseArgs, TakesSwitchesOptionsAndOperandsInAnyOrder) {
  const std::vector<Accepted> cases{
      {{}, {}, {}},
      {{"f"}, {"f"}, {}},
      {{"--sorted", "f"}, {"f"}, {{"--sorted", ""}}},
      {{"--out", "o", "f", "--sorted"}, {"f"}, {{"--out", "o"}, {"--sorted", ""}}},
      // An option's value is the next argument, whatever it looks like.
      {{"--out", "--sorted", "f"}, {"f"}, {{"--out", "--sorted"}}},
      {{"--out", "-", "-"}, {"-"}, {{"--out", "-"}}},
      {{"--out", "", "f"}, {"f"}, {{"--out", ""}}},
  };
  for (const Accepted& c : cases) {
    const auto parsed = parse_args(c.args, rules);
    // ASSERT rather than EXPECT: the lines below read through parsed, which holds no value after a
    // refusal.
    ASSERT_TRUE(parsed) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed->operands, c.operands) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed->given, c.given) << testing::PrintToString(c.args);
  }
}

TEST(ParseArgs, RefusesWhatTheSpecDoesNotAllow) {
  const std::vector<std::pair<std::vector<std::string_view>, ArgError>> cases{
      {{"f", "--out"}, {ArgError::Kind::needs_value, "--out"}},
      {{"--bogus", "v", "f"}, {ArgError::Kind::unexpected, "--bogus"}},
      {{"f", "g"}, {ArgError::Kind::unexpected, "g"}},
      // A switch takes no value, so what follows is an operand.
      {{"--sorted", "f", "g"}, {ArgError::Kind::unexpected, "g"}},
      // The first fault is the one reported.
      {{"--bogus", "f", "--out"}, {ArgError::Kind::unexpected, "--bogus"}},
  };
  for (const auto& [args, expected] : cases) {
    const auto parsed = parse_args(args, rules);
    ASSERT_FALSE(parsed) << testing::PrintToString(args);
    EXPECT_EQ(parsed.error().kind, expected.kind) << testing::PrintToString(args);
    EXPECT_EQ(parsed.error().arg, expected.arg) << testing::PrintToString(args);
  }
  // A limit of 0 refuses the very first operand.
  const std::vector<std::string_view> one{"f"};
  const auto none = parse_args(one, {.options = {"--base"}, .max_operands = 0});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().arg, "f");
}

TEST(ParseArgs, TheLastValueOfARepeatedOptionWins) {
  const std::vector<std::string_view> args{"--out", "a", "f", "--out", "b"};
  const auto parsed = parse_args(args, rules);
  ASSERT_TRUE(parsed);
  // The operand between the two does not matter: "--out a f --out b" gives "b". An option that was
  // not given reads as nullopt, which keeps it apart from one given an empty value.
  EXPECT_EQ(parsed->value("--out"), "b");
  EXPECT_TRUE(parsed->has("--out"));
  EXPECT_FALSE(parsed->has("--size"));
  EXPECT_EQ(parsed->value("--size"), std::nullopt);
}

TEST(ArgError, MessagesNameTheCommandAndTheArgument) {
  EXPECT_EQ((ArgError{ArgError::Kind::needs_value, "--out"}.message("still")),
            "still: --out needs a value");
  EXPECT_EQ((ArgError{ArgError::Kind::unexpected, "g"}.message("json")),
            "json: unexpected argument g");
}

}  // namespace
