/*
 * Checks how the app decides whether it is an installed copy and how it keeps its entry for
 * opening at login. The path tests feed plain strings to the functions that build the startup
 * command, list the install roots and compare a path with them. The login tests run against
 * MapEntries, which keeps the run and approval values in two maps and can be told to fail its
 * writes. The default depends on a flag in the settings: while it is unset an installed copy
 * switches itself on, and once it is set only an existing entry is kept up to date.
 */
#include "shell/open_at_login.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/paths.hpp"

namespace shell {
namespace {

// The long-path prefix is removed before quoting, and its UNC form turns back into two leading
// backslashes. The quotes keep a path with spaces together as one argument.
TEST(Installed, StartupCommandQuotesThePath) {
  const struct {
    const char* path;
    const char* command;
  } cases[] = {
      {R"(C:\Program Files\Tovi\app.exe)", R"("C:\Program Files\Tovi\app.exe")"},
      {R"(\\?\C:\Program Files\Tovi\app.exe)", R"("C:\Program Files\Tovi\app.exe")"},
      {R"(\\?\UNC\server\share\app.exe)", R"("\\server\share\app.exe")"},
      {R"(\\server\share\app.exe)", R"("\\server\share\app.exe")"},
      {R"(C:/Mixed\Case/App.exe)", R"("C:/Mixed\Case/App.exe")"},  // otherwise untouched
      {"character-app.exe", R"("character-app.exe")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_command(c.path), c.command) << c.path;
  }
}

TEST(Installed, RootsComeFromTheBaseFolderAndTheEnvironment) {
  Environment env;
  env.set("ProgramFiles", R"(C:\Program Files)");
  // Written in another case than the usual name, since the environment ignores ASCII case when it
  // looks up names.
  env.set("PROGRAMFILES(X86)", R"(C:\Program Files (x86))");
  EXPECT_EQ(install_roots(R"(C:\Users\ann\AppData\Local)", env),
            (std::vector<std::string>{R"(C:\Users\ann\AppData\Local\Programs)",
                                      R"(C:\Program Files)", R"(C:\Program Files (x86))"}));
  // A variable that is set but empty still yields a root, an empty one in its place between the
  // other two, while an unset one yields none. An empty base folder adds no root either.
  env.set("ProgramW6432", "");
  EXPECT_EQ(install_roots("", env),
            (std::vector<std::string>{R"(C:\Program Files)", "", R"(C:\Program Files (x86))"}));
}

TEST(Installed, ThePathMustLieBelowARoot) {
  // Besides ordinary folders the list holds an empty root, one of only backslashes and roots in
  // the long-path form, with trailing backslashes and with forward slashes. All are passed in one
  // list, so an unusable root must neither match nor hide the ones after it.
  const std::vector<std::string> roots = {R"(C:\Users\ann\AppData\Local\Programs)",
                                          "",
                                          R"(\\\)",
                                          R"(D:\Apps\\)",
                                          R"(\\?\E:\Long)",
                                          R"(\\?\UNC\srv\share\Apps)",
                                          R"(F:/Forward/Slashes)"};
  // Once prefix, case and slashes are evened out, the path must begin with the root and go on with
  // a backslash. That is why "Programs2" fails, while "Programs\" passes with nothing behind the
  // backslash.
  const struct {
    const char* path;
    bool installed;
  } cases[] = {
      {R"(C:\Users\ann\AppData\Local\Programs\Tovi\app.exe)", true},
      {R"(c:\users\ANN\appdata\local\programs\tovi\app.exe)", true},  // case ignored
      {R"(C:/Users/ann/AppData/Local/Programs/Tovi/app.exe)", true},  // slashes alike
      {R"(\\?\C:\Users\ann\AppData\Local\Programs\Tovi\app.exe)", true},
      {R"(C:\Users\ann\AppData\Local\Programs\app.exe)", true},         // directly below
      {R"(C:\Users\ann\AppData\Local\Programs2\Tovi\app.exe)", false},  // a sibling's prefix
      {R"(C:\Users\ann\AppData\Local\Programs)", false},
      {R"(C:\Users\ann\AppData\Local\Programs\)", true},  // longer, backslash after the root
      {R"(C:\Users\ann\Downloads\app.exe)", false},
      {R"(D:\Apps\Tovi\app.exe)", true},  // the root's trailing backslashes go
      {R"(D:\Apps)", false},
      {R"(E:\Long\app.exe)", true},
      {R"(\\srv\share\Apps\Tovi\app.exe)", true},
      {R"(\\?\UNC\srv\share\Apps\Tovi\app.exe)", true},
      {R"(\\?\UNC\srv\share\Other\app.exe)", false},
      {R"(F:\Forward\Slashes\app.exe)", true},
      {R"(\app.exe)", false},  // the root of only backslashes is skipped
      {"character-app.exe", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_installed(c.path, roots), c.installed) << c.path;
  }
  // Without roots no path counts as installed, not even one under Program Files.
  EXPECT_FALSE(compute_installed(R"(C:\Program Files\Tovi\app.exe)", {}));
}

// The registry as a map, with switches for failures.
class MapEntries : public StartupEntries {
 public:
  std::optional<std::string> run_value(std::string_view name) const override {
    // The map's default ordering cannot look up a string_view, hence the temporary string.
    const auto it = run.find(std::string(name));
    return it == run.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::vector<std::uint8_t>> approval_value(std::string_view name) const override {
    const auto it = approval.find(std::string(name));
    // A value of more than 16 bytes is reported as if it were missing, so the caller sees no
    // approval at all.
    if (it == approval.end() || it->second.size() > 16) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::uint32_t> set_run_value(std::string_view name,
                                                   std::string_view command) override {
    // Counted before the error check, so failed attempts count as well; tests read it to see
    // whether a write was tried.
    ++writes;
    // A failed write leaves the map as it was.
    if (write_error) return std::unexpected(*write_error);
    run[std::string(name)] = command;
    return {};
  }
  // Erasing a name that is not there does nothing, so deleting is harmless when there is no entry.
  void delete_run_value(std::string_view name) override { run.erase(std::string(name)); }
  void delete_approval_value(std::string_view name) override { approval.erase(std::string(name)); }

  std::map<std::string, std::string> run;
  std::map<std::string, std::vector<std::uint8_t>> approval;
  // While set, each write of a run value fails with this code; the deletions are not affected.
  std::optional<std::uint32_t> write_error;
  int writes = 0;
};

// The entry's name in all the tests below. The tables have a field called name as well, but that
// is only the label of a case.
constexpr std::string_view name = "Tovi";
constexpr std::string_view installed_exe = R"(C:\Users\ann\AppData\Local\Programs\Tovi\app.exe)";
constexpr std::string_view installed_command =
    R"("C:\Users\ann\AppData\Local\Programs\Tovi\app.exe")";

TEST(OpenAtLogin, StateFollowsTheRunAndApprovalValues) {
  const struct {
    const char* name;
    std::optional<std::string> run;
    std::optional<std::vector<std::uint8_t>> approval;
    bool on;
  } cases[] = {
      {"no value", std::nullopt, std::nullopt, false},
      {"no value but approved", std::nullopt, std::vector<std::uint8_t>{0x02}, false},
      {"value only", "\"x\"", std::nullopt, true},
      {"approved", "\"x\"", std::vector<std::uint8_t>{0x02, 0, 0, 0}, true},
      {"empty approval", "\"x\"", std::vector<std::uint8_t>{}, true},
      {"switched off on the Startup-apps page", "\"x\"", std::vector<std::uint8_t>{0x03, 0, 1},
       false},
      {"lowest bit only", "\"x\"", std::vector<std::uint8_t>{0x01}, false},
      {"approval too long to read", "\"x\"", std::vector<std::uint8_t>(17, 0x03), true},
  };
  for (const auto& c : cases) {
    MapEntries entries;
    // An absent value must stay out of the map, as an empty string would be an existing entry.
    if (c.run) entries.run[std::string(name)] = *c.run;
    if (c.approval) entries.approval[std::string(name)] = *c.approval;
    EXPECT_EQ(is_open_at_login(entries, name), c.on) << c.name;
  }
}

TEST(OpenAtLogin, TheMenuTogglesTheEntry) {
  MapEntries entries;
  entries.run[std::string(name)] = "\"x\"";
  entries.approval[std::string(name)] = {0x03, 0, 0};  // switched off on the Startup-apps page
  // Another program's approval, there to show that only the app's own value is removed.
  entries.approval["Other"] = {0x03};
  ASSERT_FALSE(is_open_at_login(entries, name));

  // The wanted state is the opposite of the current one, so each call of this form is one click on
  // the menu item.
  ASSERT_TRUE(set_open_at_login(entries, name, installed_exe, !is_open_at_login(entries, name)));
  EXPECT_TRUE(is_open_at_login(entries, name));
  EXPECT_EQ(entries.run.at(std::string(name)), installed_command);
  // Writing the command alone would not be enough: the old approval of 0x03 would still hold the
  // entry off.
  EXPECT_FALSE(entries.approval.contains(std::string(name)));
  EXPECT_TRUE(entries.approval.contains("Other"));

  // An approval that leaves the entry on, so the next toggle switches it off.
  entries.approval[std::string(name)] = {0x02};
  ASSERT_TRUE(set_open_at_login(entries, name, installed_exe, !is_open_at_login(entries, name)));
  EXPECT_FALSE(is_open_at_login(entries, name));
  EXPECT_FALSE(entries.run.contains(std::string(name)));
  EXPECT_TRUE(entries.approval.contains(std::string(name)));  // left alone when off

  entries.write_error = 5;
  auto failed = set_open_at_login(entries, name, installed_exe, true);
  ASSERT_FALSE(failed);
  // The error is text with the system's code in decimal, ready for a log line.
  EXPECT_EQ(failed.error(), "WIN32_ERROR(5)");
  EXPECT_FALSE(is_open_at_login(entries, name));
}

TEST(OpenAtLogin, TheDefaultIsAppliedOncePerUser) {
  // First start of an installed copy: switched on, the approval cleared.
  MapEntries entries;
  // An approval that says off, left from earlier; the first default has to clear it or the new
  // entry would have no effect.
  entries.approval[std::string(name)] = {0x03};
  Settings settings;
  ASSERT_TRUE(apply_open_at_login_default(settings, true, entries, name, installed_exe));
  // The flag lives in the settings and not in the registry, so it outlasts the removal of the
  // entry.
  EXPECT_TRUE(settings.open_at_login_defaulted);
  EXPECT_EQ(entries.run.at(std::string(name)), installed_command);
  EXPECT_TRUE(entries.approval.empty());

  // The user switched it off: nothing is re-created.
  entries.run.clear();
  ASSERT_TRUE(apply_open_at_login_default(settings, true, entries, name, installed_exe));
  EXPECT_TRUE(entries.run.empty());
  // Still the single write of the first call.
  EXPECT_EQ(entries.writes, 1);
}

TEST(OpenAtLogin, ACopyOutsideTheInstallRootsTouchesNothing) {
  MapEntries entries;
  Settings settings;
  // The false says that this copy is not installed. The flag stays unset as well, otherwise a
  // trial run from a download folder would use up the default.
  ASSERT_TRUE(apply_open_at_login_default(settings, false, entries, name,
                                          R"(C:\Users\ann\Downloads\a.exe)"));
  EXPECT_FALSE(settings.open_at_login_defaulted);
  EXPECT_TRUE(entries.run.empty());
  EXPECT_EQ(entries.writes, 0);
  // A later start from an installed location still applies it.
  ASSERT_TRUE(apply_open_at_login_default(settings, true, entries, name, installed_exe));
  EXPECT_TRUE(settings.open_at_login_defaulted);
  EXPECT_EQ(entries.run.at(std::string(name)), installed_command);
}

TEST(OpenAtLogin, AnExistingEntryFollowsTheExecutable) {
  // The stored command is compared as exact text, so a difference in case or missing quotes is
  // enough for a rewrite, even where Windows would start the same file.
  const struct {
    const char* name;
    std::string run;
    bool rewritten;
  } cases[] = {
      {"same command", std::string(installed_command), false},
      {"moved copy", R"("C:\Program Files\Tovi\app.exe")", true},
      {"written by hand without quotes", std::string(installed_exe), true},
      {"different case", R"("c:\users\ann\appdata\local\programs\tovi\app.exe")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEntries entries;
    entries.run[std::string(name)] = c.run;
    // The user has switched the entry off. Following the executable replaces the command only, so
    // it must not switch the entry on again.
    entries.approval[std::string(name)] = {0x03};
    Settings settings;
    // With the flag set the call takes the path that updates an existing entry; unset, it would
    // apply the default and clear the approval.
    settings.open_at_login_defaulted = true;
    ASSERT_TRUE(apply_open_at_login_default(settings, true, entries, name, installed_exe));
    // A command that already matches is not written again.
    EXPECT_EQ(entries.writes, c.rewritten ? 1 : 0);
    EXPECT_EQ(entries.run.at(std::string(name)), installed_command);
    EXPECT_TRUE(entries.approval.contains(std::string(name)));  // never touched here
  }
}

TEST(OpenAtLogin, WriteFailuresAreReportedForTheLog) {
  MapEntries entries;
  entries.write_error = 1314;
  Settings settings;
  auto first = apply_open_at_login_default(settings, true, entries, name, installed_exe);
  // The failure is returned to the caller, but it does not hold back the flag.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "WIN32_ERROR(1314)");
  EXPECT_TRUE(settings.open_at_login_defaulted);  // applied once, even when the write fails

  // The flag is set by now, so a write is only tried if an entry exists and its command differs;
  // this one provides both.
  entries.run[std::string(name)] = "\"old\"";
  auto moved = apply_open_at_login_default(settings, true, entries, name, installed_exe);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "WIN32_ERROR(1314)");
}

}  // namespace
}  // namespace shell
