/*
 * Follows a raw Windows command line until it has become launch options. The splitter cuts the
 * line into arguments by two sets of quoting rules, one for the program name and one for the rest,
 * and the option reader then scans the resulting list. Process ids and quit request codes are
 * checked on their own, and the last test joins splitter and reader. Apart from that test, the
 * option cases start from ready-made lists, so a quoting mistake does not show up as an option
 * mistake.
 */
#include "shell/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
  // The first argument is always there: an empty line gives one empty name, and a leading space
  // ends an empty name before app.exe is read. A closing quote does not end an argument, only
  // white space outside quotes does, so "C:\a b"c becomes C:\a bc. In """" the first quote opens,
  // the next two give one literal quote and the fourth closes.
  const struct {
    const char* line;
    Args args;
  } cases[] = {
      {R"(app.exe)", {"app.exe"}},
      {"", {""}},
      {"app.exe  \t a\tb  ", {"app.exe", "a", "b"}},
      // The program name: quotes toggle, backslashes are plain.
      {R"("C:\Program Files\Tovi\app.exe" --installed)",
       {R"(C:\Program Files\Tovi\app.exe)", "--installed"}},
      {R"("C:\a b"c d)", {R"(C:\a bc)", "d"}},
      {R"(C:\a"b c"\" x)", {R"(C:\ab c\ x)"}},
      {R"( app.exe)", {"", "app.exe"}},
      // The other arguments.
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p "")", {"p", ""}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p a\b\\c)", {"p", R"(a\b\\c)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},     // 2n: n backslashes, the quote toggles
      {R"(p a\"b c)", {"p", R"(a"b)", "c"}},    // 2n+1: n backslashes and a quote
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},        // 3 -> 1 and a quote
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},  // 4 -> 2, toggles
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p "C:\dir\\")", {"p", R"(C:\dir\)"}},
      {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},  // "" inside quotes: a quote, still quoted
      {R"(p "a""b c")", {"p", R"(a"b c)"}},
      {R"(p a""b)", {"p", "ab"}},  // outside quotes "" opens and closes
      {R"(p """")", {"p", R"(")"}},
      {R"(p "a b)", {"p", "a b"}},  // an open quote runs to the end
      {"p \xc3\xa9t\xc3\xa9 \"\xe2\x82\xac x\"", {"p", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
  }
}

TEST(CommandLine, ReadsProcessIds) {
  // The whole text has to be decimal digits after at most one plus sign. 4294967295 is the largest
  // 32-bit value; one more gives nothing instead of wrapping round to 0, which is itself a valid
  // result.
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"123", 123},
      {"+123", 123},
      {"0", 0},
      {"007", 7},
      {"4294967295", 4294967295U},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_process_id(c.text), c.id) << '"' << c.text << '"';
  }
}

TEST(CommandLine, FindsTheOptions) {
  struct Expected {
    bool installed;
    std::optional<bool> uninstall;                     // nothing: no --quit-running
    // Two levels: std::nullopt empties the outer one, while std::optional<std::uint32_t>() fills
    // it with an empty inner one, meaning that --restarted was given without a usable id.
    std::optional<std::optional<std::uint32_t>> wait;  // nothing: no --restarted
  };
  const struct {
    Args args;
    Expected expected;
  } cases[] = {
      {{"app.exe"}, {false, std::nullopt, std::nullopt}},
      {{"app.exe", "--installed"}, {true, std::nullopt, std::nullopt}},
      {{"--installed"}, {true, std::nullopt, std::nullopt}},  // the program name counts
      {{"app.exe", "--Installed", "--installed=1"}, {false, std::nullopt, std::nullopt}},
      {{"app.exe", "--quit-running"}, {false, false, std::nullopt}},
      {{"app.exe", "--quit-running", "uninstall"}, {false, true, std::nullopt}},
      {{"app.exe", "--quit-running", "Uninstall"}, {false, false, std::nullopt}},
      {{"app.exe", "--quit-running", "x", "--quit-running", "uninstall"},
       {false, false, std::nullopt}},
      {{"app.exe", "uninstall", "--quit-running"}, {false, false, std::nullopt}},
      {{"app.exe", "--restarted", "+123"},
       {false, std::nullopt, std::optional<std::uint32_t>(123)}},
      {{"app.exe", "--restarted"}, {false, std::nullopt, std::optional<std::uint32_t>()}},
      {{"app.exe", "--restarted", ""}, {false, std::nullopt, std::optional<std::uint32_t>()}},
      {{"app.exe", "--restarted", "-5"}, {false, std::nullopt, std::optional<std::uint32_t>()}},
      {{"app.exe", "--restarted", "7", "--restarted", "8"},
       {false, std::nullopt, std::optional<std::uint32_t>(7)}},
      {{"app.exe", "--restarted", "--installed"},
       {true, std::nullopt, std::optional<std::uint32_t>()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Option names must match exactly, case included. The first --quit-running or --restarted
    // decides, so 7 wins over 8. The argument after an option is still scanned as an option
    // itself: --restarted followed by --installed gives a restart without an id and also sets
    // installed.
    const LaunchOptions o = read_launch_options(c.args);
    EXPECT_EQ(o.installed, c.expected.installed);
    // Has to stop the test on a mismatch, because the expected value is dereferenced below
    // whenever the option is present.
    ASSERT_EQ(o.quit_running.has_value(), c.expected.uninstall.has_value());
    if (o.quit_running) {
      EXPECT_EQ(o.quit_running->uninstall, *c.expected.uninstall);
    }
    ASSERT_EQ(o.restarted.has_value(), c.expected.wait.has_value());
    if (o.restarted) {
      EXPECT_EQ(o.restarted->process_id, *c.expected.wait);
    }
  }
}

TEST(CommandLine, TheQuitRequestCarriesItsReason) {
  // Each reason has its own number and neither is 0, so the reason survives being passed on as a
  // plain integer.
  EXPECT_EQ(quit_request_code(QuitRunning{true}), 1U);
  EXPECT_EQ(quit_request_code(QuitRunning{false}), 2U);
}

TEST(CommandLine, SplitThenScannedAsTheEntryDoes) {
  // The quotes round +42 have to be gone before the id is read, since a quote is not a digit. The
  // quoted program path must likewise count as one argument.
  const LaunchOptions o =
      read_launch_options(split_command_line(R"("C:\x\app.exe" --restarted "+42" --installed)"));
  EXPECT_TRUE(o.installed);
  if (!o.restarted) FAIL() << "no --restarted";
  EXPECT_EQ(o.restarted->process_id, 42U);
}

}  // namespace
}  // namespace shell
