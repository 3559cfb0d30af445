/*
 * Runs the startup-entry code against the current user's real registry: values are written through
 * the entries object or straight through the Windows API, then read back by the entries object, by
 * RegGetValueW or by reg.exe in a child process. The tests on the fixture share one value name per
 * process, so they depend on its TearDown to delete that name from both keys in between. They
 * climb from single values to the decisions built on them: whether an entry counts as open, what
 * switching does to both values, and when the default applies. The last test uses a key that
 * cannot exist and looks for the failure in the debug log.
 */
#include "windows/registry.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "shell/log.hpp"
#include "windows/text.hpp"

namespace {

// A name of this test run's own, so that runs in one prefix never meet and
// the real Run key keeps only what a test leaves by failing.
std::string entry_name(std::string_view what) {
  // For "entry" in process 4711 this gives "pondel-test-entry-4711"; a second call in the same
  // process gives the same name again.
  return "pondel-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

// Writes the bytes raw, so a test can store lengths of its choice, zero included. A failed
// assertion here ends only this helper, and the calling test goes on.
void set_approval(std::string_view name, std::vector<std::uint8_t> bytes) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(win::approved_key).c_str(),
                            win::to_utf16(name).c_str(), REG_BINARY, bytes.data(),
                            static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

// What reg.exe, another process, sees in the Run key for `name`.
std::string reg_query_run(std::string_view name) {
  // Only the key is quoted on the command line, so `name` must hold no blanks.
  std::wstring command =
      L"reg.exe query \"HKCU\\" + std::wstring(win::run_key) + L"\" /v " + win::to_utf16(name);
  const auto child = win::test::run_child(command, 30'000);
  return child ? child->output : std::string("reg.exe did not run");
}

class RegistryEntries : public testing::Test {
 protected:
  // Runs after a failed assertion too, but it knows only `name`; a test that makes up a further
  // name has to delete that one itself.
  void TearDown() override {
    entries.delete_run_value(name);
    entries.delete_approval_value(name);
  }
  win::RegistryStartupEntries entries;
  std::string name = entry_name("entry");
};

TEST_F(RegistryEntries, WrittenRunValueReadsBackHereAndInRegExe) {
  // The blank makes the quotes around the stored path matter, and the two UTF-8 bytes of é must
  // become one UTF-16 unit.
  const std::string exe = "C:\\Users\\t\\AppData\\Local\\Programs\\Tovi\\Tovi \xc3\xa9.exe";
  EXPECT_FALSE(entries.run_value(name));
  ASSERT_TRUE(entries.set_run_value(name, shell::startup_command(exe)));
  EXPECT_EQ(entries.run_value(name), "\"" + exe + "\"");

  // Stored as REG_SZ whose byte count includes the terminating null.
  DWORD type = 0;
  DWORD bytes = 0;
  // RRF_RT_ANY accepts whatever type is stored, so a wrong one shows up in `type` instead of
  // failing the call; the null buffer asks for the size only.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, std::wstring(win::run_key).c_str(),
                         win::to_utf16(name).c_str(), RRF_RT_ANY, &type, nullptr, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Two quotes and the terminating null make the 3: the path has 49 UTF-16 units, so (49 + 3) * 2
  // = 104 bytes.
  EXPECT_EQ(bytes, (win::to_utf16(exe).size() + 3) * sizeof(wchar_t));

  // Plain ASCII, so that finding the text does not hang on the code page reg.exe prints in.
  const std::string ascii = entry_name("ascii");
  ASSERT_TRUE(entries.set_run_value(ascii, "\"C:\\Program Files\\Tovi\\Tovi.exe\""));
  const std::string seen = reg_query_run(ascii);
  entries.delete_run_value(ascii);
  EXPECT_NE(seen.find(ascii), std::string::npos) << seen;
  EXPECT_NE(seen.find("REG_SZ"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"C:\\Program Files\\Tovi\\Tovi.exe\""), std::string::npos) << seen;
  EXPECT_FALSE(entries.run_value(ascii));
}

TEST_F(RegistryEntries, ValuesOfTheWrongTypeOrSizeCountAsMissing) {
  const DWORD number = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(win::run_key).c_str(),
                            win::to_utf16(name).c_str(), REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  EXPECT_FALSE(entries.run_value(name));
  EXPECT_FALSE(shell::is_open_at_login(entries, name));

  set_approval(name, {0x02, 0, 0, 0});
  // A short value comes back at its stored length, without padding.
  EXPECT_EQ(entries.approval_value(name), (std::vector<std::uint8_t>{0x02, 0, 0, 0}));
  set_approval(name, std::vector<std::uint8_t>(17, 0x03));  // does not fit in 16 bytes
  EXPECT_FALSE(entries.approval_value(name));
}

// The Startup-apps page's switch through the real keys: off hides the entry,
// switching on in the app removes the page's value.
TEST_F(RegistryEntries, StartupAppsSwitchAndMenuToggle) {
  const std::string exe = R"(C:\Program Files\Tovi\Tovi.exe)";
  win::set_open_at_login(entries, name, exe, true);
  EXPECT_TRUE(shell::is_open_at_login(entries, name));

  struct Case {
    std::vector<std::uint8_t> approval;
    bool open;
  };
  // A first byte of 0x03 means off and 0x02 on. An empty value does not switch the entry off, and
  // neither do twenty bytes of 0x03: they are too long to be read and count as missing.
  const Case cases[] = {{{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
                        {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                        {{}, true},
                        {std::vector<std::uint8_t>(20, 0x03), true}};
  for (const Case& c : cases) {
    set_approval(name, c.approval);
    EXPECT_EQ(shell::is_open_at_login(entries, name), c.open) << c.approval.size();
  }

  // One byte is enough to read as off, so the negation below passes true and the call switches the
  // entry on.
  set_approval(name, {0x03});
  win::set_open_at_login(entries, name, exe, !shell::is_open_at_login(entries, name));
  EXPECT_TRUE(shell::is_open_at_login(entries, name));
  EXPECT_FALSE(entries.approval_value(name));

  set_approval(name, {0x02});
  win::set_open_at_login(entries, name, exe, false);
  EXPECT_FALSE(entries.run_value(name));
  EXPECT_TRUE(entries.approval_value(name));  // off leaves the page's value alone
}

TEST_F(RegistryEntries, InstalledDefaultOnceThenFollowsTheExecutable) {
  shell::Settings settings;
  // With false as second argument the flag stays unset, so the later call with true can still
  // apply the default.
  win::apply_open_at_login_default(settings, false, entries, name, "C:\\Downloads\\Tovi.exe");
  EXPECT_FALSE(settings.open_at_login_defaulted);
  EXPECT_FALSE(entries.run_value(name));

  // An "off" from the page is put there first, to show that applying the default clears it too.
  set_approval(name, {0x03});
  const std::string first = R"(C:\Users\t\AppData\Local\Programs\Tovi\Tovi.exe)";
  win::apply_open_at_login_default(settings, true, entries, name, first);
  EXPECT_TRUE(settings.open_at_login_defaulted);
  EXPECT_EQ(entries.run_value(name), "\"" + first + "\"");
  EXPECT_FALSE(entries.approval_value(name));

  const std::string moved = R"(C:\Program Files\Tovi\Tovi.exe)";
  // The flag is set by now, but the run value still exists, so its path is brought up to date.
  win::apply_open_at_login_default(settings, true, entries, name, moved);
  EXPECT_EQ(entries.run_value(name), "\"" + moved + "\"");

  entries.delete_run_value(name);  // switched off by the user
  // Flag set and run value gone: the entry is not created again.
  win::apply_open_at_login_default(settings, true, entries, name, moved);
  EXPECT_FALSE(entries.run_value(name));
}

TEST(RegistryFailures, AFailedWriteIsLoggedWithItsCode) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0U);
  // GetTempPathA ends its result with a backslash, so the name can follow directly.
  const std::string log_path = std::string(folder) + entry_name("log") + ".log";
  ASSERT_TRUE(shell::debug_log().open_file(log_path));
  // A key name component may not exceed 255 characters.
  win::RegistryStartupEntries broken(std::wstring(win::run_key) + L"\\" + std::wstring(300, L'k'));
  win::set_open_at_login(broken, entry_name("broken"), "C:\\Tovi.exe", true);
  shell::debug_log().close_file();

  // The log is closed before this reads it, so buffered text has reached the disk. A log that
  // cannot be opened gives an empty string, which fails the search below.
  const auto text = [&] {
    std::string out;
    if (FILE* f = std::fopen(log_path.c_str(), "rb")) {
      char chunk[512];
      std::size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, got);
      (void)std::fclose(f);
    }
    return out;
  }();
  (void)std::remove(log_path.c_str());
  EXPECT_NE(text.find("[app] open at login: WIN32_ERROR("), std::string::npos) << text;
  EXPECT_FALSE(broken.run_value(entry_name("broken")));
}

}  // namespace
