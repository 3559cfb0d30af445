/*
 * Checks how settings become JSON text and back, and how that text is kept on disk. Reading is
 * strict: one bad member refuses the whole text, which is why the writer must never produce
 * something the reader turns down. Loading from a path tells damaged content, which gives the
 * defaults at once, from a file that cannot be read, which is retried and then flagged. Values set
 * during a run can be laid over a file that becomes readable later. Writing goes through a
 * temporary file beside the target that is then renamed over it.
 */
#include "shell/settings.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "temp_folder.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Sets every member the text form can hold, so that the reading, writing and file tests can all
// compare against the same values.
Settings full_settings() {
  Settings s;
  s.sound = Sound::off;
  s.intro_played = true;
  s.first_carry_played = true;
  s.open_at_login_defaulted = true;
  s.position = SavedPosition{R"(\\.\DISPLAY2)", 120, -0.5};
  s.analytics_device_id = "0b6e1c2a-9d1f-4f7e-8a51-3c0d2e4f5a6b";
  s.analytics_version = "0.2.2";
  return s;
}

// The three booleans are written even when false, while an absent sound, position and identity
// leave no member behind. The text ends at the brace, without a line break.
constexpr std::string_view defaults_text =
    "{\n"
    "  \"introPlayed\": false,\n"
    "  \"firstCarryPlayed\": false,\n"
    "  \"openAtLoginDefaulted\": false\n"
    "}";

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<Settings> expected;  // nothing: refused
  // The default matches any message, since an empty string is found at the start of every text;
  // such cases check just that the text is refused.
  const char* error = "";            // part of the refusal's message
};

// Starts from the defaults and lets the caller change what matters, so a case names nothing but
// its differences.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s;
  change(s);
  return s;
}

TEST(Settings, ReadsStrictlyOrRefusesTheWholeFile) {
  // Unknown members are skipped, at the top and inside the position, but a known one with the
  // wrong type, given twice or incomplete spoils everything. Null is allowed for the position
  // alone, where it means none; for a boolean or a string it is refused. A position without `y` is
  // refused even though `introPlayed` beside it is good, so no half-read settings come back.
  const std::vector<ReadCase> cases = {
      {"empty file", "", std::nullopt},
      {"only an empty object", "{}", Settings{}},
      {"null", "null", std::nullopt, "expected an object"},
      {"white space around", " \r\n\t{ }\n\n", Settings{}},
      {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt, "byte order mark"},
      {"trailing text", "{} {}", std::nullopt},
      {"every member, any order",
       R"({"analyticsVersion": "0.2.2", "position": {"y": -0.5, "x": 120, "monitor": "\\\\.\\DISPLAY2"},
           "openAtLoginDefaulted": true, "firstCarryPlayed": true, "introPlayed": true,
           "sound": false, "analyticsDeviceID": "0b6e1c2a-9d1f-4f7e-8a51-3c0d2e4f5a6b"})",
       full_settings()},
      {"sound on", R"({"sound": true})", with([](Settings& s) { s.sound = Sound::on; })},
      {"unknown members ignored", R"({"theme": "dark", "introPlayed": true, "position2": 1})",
       with([](Settings& s) { s.intro_played = true; })},
      {"position null", R"({"position": null, "introPlayed": true})",
       with([](Settings& s) { s.intro_played = true; })},
      {"position with an unknown member",
       R"({"position": {"monitor": "M", "x": 1, "y": 2, "z": 3}})", with([](Settings& s) {
         s.position = SavedPosition{"M", 1, 2};
       })},
      {"position lacking y", R"({"introPlayed": true, "position": {"monitor": "M", "x": 1}})",
       std::nullopt, "missing field `y`"},
      {"position lacking monitor", R"({"position": {"x": 1, "y": 2}})", std::nullopt,
       "missing field `monitor`"},
      {"member given twice", R"({"sound": true, "sound": true})", std::nullopt, "duplicate field"},
      {"boolean as text", R"({"sound": "true"})", std::nullopt, "expected a boolean"},
      {"null boolean", R"({"introPlayed": null})", std::nullopt, "expected a boolean"},
      {"null string", R"({"analyticsDeviceID": null})", std::nullopt, "expected a string"},
      {"number as string", R"({"analyticsVersion": 2})", std::nullopt, "expected a string"},
      {"position as array", R"({"position": []})", std::nullopt, "expected an object"},
      {"coordinate as text", R"({"position": {"monitor": "M", "x": "1", "y": 2}})", std::nullopt,
       "expected a number"},
      {"null monitor", R"({"position": {"monitor": null, "x": 1, "y": 2}})", std::nullopt,
       "expected a string"},
      {"number out of range", R"({"position": {"monitor": "M", "x": 1e999, "y": 2}})",
       std::nullopt},
      {"not UTF-8", "{\"analyticsVersion\": \"\xff\"}", std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_settings(c.text);
    if (c.expected) {
      // Stops here on a refusal, since the value is dereferenced next.
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      // Looks for a part of the message, so the reader may add details such as the place of the
      // error.
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
    }
  }
}

struct WriteCase {
  const char* name;
  Settings settings;
  std::string text;
};

// Compares the whole text, so the order of the members, the indent of two spaces and the form of
// the numbers are fixed as well as the values.
TEST(Settings, WritesTheExactIndentedForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A whole coordinate keeps a decimal point, 120 as 120.0, and a large one takes an exponent,
  // 1e21. The monitor name is escaped twice over in the expected text: two backslashes in the
  // value are four in the JSON and eight in the C++ literal.
  const std::vector<WriteCase> cases = {
      {"defaults", Settings{}, std::string(defaults_text)},
      {"every member", full_settings(),
       "{\n"
       "  \"sound\": false,\n"
       "  \"introPlayed\": true,\n"
       "  \"firstCarryPlayed\": true,\n"
       "  \"openAtLoginDefaulted\": true,\n"
       "  \"position\": {\n"
       "    \"monitor\": \"\\\\\\\\.\\\\DISPLAY2\",\n"
       "    \"x\": 120.0,\n"
       "    \"y\": -0.5\n"
       "  },\n"
       "  \"analyticsDeviceID\": \"0b6e1c2a-9d1f-4f7e-8a51-3c0d2e4f5a6b\",\n"
       "  \"analyticsVersion\": \"0.2.2\"\n"
       "}"},
      {"large, small and escaped", with([](Settings& s) {
         s.sound = Sound::on;
         s.position = SavedPosition{"a\"b\n\x01", 1e21, 0.1};
       }),
       "{\n"
       "  \"sound\": true,\n"
       "  \"introPlayed\": false,\n"
       "  \"firstCarryPlayed\": false,\n"
       "  \"openAtLoginDefaulted\": false,\n"
       "  \"position\": {\n"
       "    \"monitor\": \"a\\\"b\\n\\u0001\",\n"
       "    \"x\": 1e21,\n"
       "    \"y\": 0.1\n"
       "  }\n"
       "}"},
      // null would be refused at the next start, and every setting with it.
      {"non-finite position left out", with([&](Settings& s) {
         // JSON has no way to write NaN. The whole position is dropped rather than the one
         // coordinate, because the reader refuses a position that lacks a field; the version next
         // to it is still written.
         s.position = SavedPosition{"M", nan, 1};
         s.analytics_version = "1";
       }),
       "{\n"
       "  \"introPlayed\": false,\n"
       "  \"firstCarryPlayed\": false,\n"
       "  \"openAtLoginDefaulted\": false,\n"
       "  \"analyticsVersion\": \"1\"\n"
       "}"},
      {"infinite position left out", with([&](Settings& s) {
         // One infinite coordinate is enough to drop the position, though the other is a plain 0.
         s.position = SavedPosition{"M", 0, -inf};
       }),
       std::string(defaults_text)},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_text(c.settings), c.text);
  }
}

// Equality is exact, so the writer has to print enough digits for the reader to get the same
// double back.
TEST(Settings, WrittenTextReadsBackToTheSameValues) {
  const std::vector<Settings> cases = {
      Settings{},
      full_settings(),
      with([](Settings& s) { s.sound = Sound::on; }),
      with([](Settings& s) {
        // One third has no finite decimal form and -1e-300 needs an exponent, so a fixed number of
        // decimals would lose both.
        s.position = SavedPosition{"", 1.0 / 3, -1e-300};
      }),
      with([](Settings& s) { s.analytics_device_id = "\xc3\xa9\xe2\x82\xac \\ \"\t"; }),
  };
  for (const Settings& s : cases) {
    auto back = read_settings(settings_text(s));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s) << settings_text(s);
  }
  // An absent sound stays absent: it is not written until the user toggles.
  EXPECT_EQ(settings_text(Settings{}).find("sound"), std::string::npos);
}

// The merge takes three values: the file, what the run began with and what the run has now. A
// member that the run changed from its start goes over the file's; one it left alone keeps the
// file's value.
TEST(Settings, WhatARunSetGoesOverTheFileItCouldNotReadAtFirst) {
  // The file as it finally reads; the run began with the defaults.
  Settings file = full_settings();
  // Sound and intro are put back to their defaults in the file, so that a value set by the run
  // shows up in the result.
  file.sound = Sound::absent;
  file.intro_played = false;
  const SavedPosition moved{R"(\\.\DISPLAY1)", 40, 60};
  const std::string made_up = "7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5";
  const struct {
    const char* name;
    Settings run;
    Settings expected;
  } cases[] = {
      {"nothing set", Settings{}, file},
      {"sound switched off", with([](Settings& s) { s.sound = Sound::off; }),
       [&] {
         Settings e = file;
         e.sound = Sound::off;
         return e;
       }()},
      {"the intro and a new position", with([&](Settings& s) {
         s.intro_played = true;
         s.position = moved;
       }),
       [&] {
         Settings e = file;
         e.intro_played = true;
         e.position = moved;
         return e;
       }()},
      {"a made-up identity yields to the file's", with([&](Settings& s) {
         s.analytics_device_id = made_up;
         s.analytics_version = "0.3.0";
       }),
       file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_over(file, Settings{}, c.run), c.expected);
  }

  // A file without an identity takes the run's.
  Settings bare;
  // Shows that the file's own value survives while the identity is filled in from the run.
  bare.first_carry_played = true;
  Settings run;
  run.analytics_device_id = made_up;
  run.analytics_version = "0.3.0";
  Settings expected = run;
  expected.first_carry_played = true;
  EXPECT_EQ(settings_over(bare, Settings{}, run), expected);
}

// Whatever extension the path has, or none, is replaced by .json.tmp. The folder stays the same,
// which keeps the later rename within one folder.
TEST(Settings, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(temporary_path("d/settings.json"), fs::path("d/settings.json.tmp"));
  EXPECT_EQ(temporary_path("d/settings"), fs::path("d/settings.json.tmp"));
  EXPECT_EQ(temporary_path("d/settings.old"), fs::path("d/settings.json.tmp"));
}

class SettingsFile : public ::testing::Test {
 protected:
  // The "data" folder does not exist when a test begins, so a write has to create it and a test
  // that needs it must make it first.
  fs::path path() const { return folder_.path() / "data" / "settings.json"; }
  void put(std::string_view text) const {
    fs::create_directories(path().parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the test reads the file. Binary mode keeps the bytes as given.
    std::ofstream(path(), std::ios::binary) << text;
  }
  static std::string contents(const fs::path& p) {
    // The fallback is not valid settings text, so a file that is missing cannot pass for one that
    // was written.
    return platform::read_file(p).value_or("(none)");
  }

  test::TempFolder folder_;
};

// A missing or damaged file is a final answer: trying again would not help, so the loader must
// neither wait nor set the flag.
TEST_F(SettingsFile, AnyContentGivesValuesOrTheDefaults) {
  const struct {
    const char* name;
    std::optional<std::string> text;  // nothing: no file
    Settings expected;
  } cases[] = {
      {"no file", std::nullopt, Settings{}},
      {"empty", "", Settings{}},
      {"null", "null", Settings{}},
      {"broken", "{\"sound\": fal", Settings{}},
      {"byte order mark", "\xEF\xBB\xBF{\"introPlayed\": true}", Settings{}},
      {"good", settings_text(full_settings()), full_settings()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // With the error code, removing a file that is not there does not throw.
    fs::remove(path(), ec);
    if (c.text) put(*c.text);
    int waits = 0;
    // The second argument is called in place of a real pause, so the test can count the waits
    // without spending the time.
    const LoadedSettings loaded = load_settings(path(), [&](auto) { ++waits; });
    EXPECT_EQ(loaded.settings, c.expected);
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_EQ(waits, 0);
  }
}

TEST_F(SettingsFile, AFileLargerThanAMebibyteCountsAsDamaged) {
  // Valid settings padded with spaces, to the limit and one byte past it.
  const std::string good = "{\"introPlayed\": true}";
  Settings played;
  played.intro_played = true;
  // The limit itself is still accepted and one byte more is not. The padding is legal white space
  // after the object, so size is the sole reason for the second result.
  for (const auto& [size, expected] : std::vector<std::pair<std::uint64_t, Settings>>{
           {max_settings_bytes, played}, {max_settings_bytes + 1, Settings{}}}) {
    SCOPED_TRACE(size);
    put(good + std::string(size - good.size(), ' '));
    const LoadedSettings loaded = load_settings(path(), [](auto) {});
    EXPECT_EQ(loaded.settings, expected);
    EXPECT_FALSE(loaded.unreadable) << "damaged, not locked: written over at the next change";
  }
  // A huge file is refused without being read into memory.
  fs::resize_file(path(), std::uint64_t{6} << 30);
  // Six GiB do not fit in 32 bits; cut down to a signed 32-bit number the size would turn negative
  // and seem to be under the limit.
  EXPECT_EQ(load_settings(path(), [](auto) {}).settings, Settings{});
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsRetriedThenFlagged) {
  // A folder in the file's place exists but cannot be read as a file.
  fs::create_directories(path());
  std::vector<std::chrono::milliseconds> waits;
  const LoadedSettings loaded = load_settings(path(), [&](auto ms) { waits.push_back(ms); });
  EXPECT_TRUE(loaded.unreadable);
  EXPECT_EQ(loaded.settings, Settings{});
  // Three waits of 100 ms, and then the loader gives up with the defaults and the flag set, so a
  // caller can tell this from a file that holds the defaults.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(100)));
}

TEST_F(SettingsFile, AFileThatBecomesReadableOnARetryIsRead) {
  fs::create_directories(path());
  int waits = 0;
  const LoadedSettings loaded = load_settings(path(), [&](auto) {
    // The folder gives way to a good file during the second wait, so the next try succeeds. Two
    // waits in total show that the loader stops as soon as it can read.
    if (++waits == 2) {
      fs::remove(path());
      put(settings_text(full_settings()));
    }
  });
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_EQ(loaded.settings, full_settings());
  EXPECT_EQ(waits, 2);
}

// The single look reports the same three outcomes as the retrying loader: flagged for a folder in
// the way, the defaults for no file, and the values for a good one.
TEST_F(SettingsFile, OneLookDoesNotWaitOrRetry) {
  fs::create_directories(path());
  EXPECT_TRUE(load_settings_once(path()).unreadable);
  fs::remove(path());
  EXPECT_FALSE(load_settings_once(path()).unreadable) << "no file: the defaults";
  put(settings_text(full_settings()));
  const LoadedSettings loaded = load_settings_once(path());
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_EQ(loaded.settings, full_settings());
}

TEST_F(SettingsFile, WriteCreatesTheFolderAndReplacesTheFile) {
  // Nothing exists below the temporary folder yet, so this also covers creating "data".
  ASSERT_TRUE(write_settings(Settings{}, path()));
  EXPECT_EQ(contents(path()), defaults_text);

  // The old content is not parsed when writing, so a broken file is no obstacle to replacing it.
  put("{\"sound\": broken");
  // A temporary file left behind by an interrupted write is overwritten.
  std::ofstream(temporary_path(path()), std::ios::binary) << std::string(10000, 'x');
  // The leftover of 10000 bytes is longer than the new text. It has to be cut to nothing first, or
  // its tail would end up in the settings.
  ASSERT_TRUE(write_settings(full_settings(), path()));
  EXPECT_EQ(contents(path()), settings_text(full_settings()));
  // The rename moves the temporary file into place, so its own name must be gone afterwards.
  EXPECT_FALSE(fs::exists(temporary_path(path())));
  EXPECT_EQ(load_settings(path()).settings, full_settings());
}

TEST_F(SettingsFile, WriteFailuresAreReturned) {
  // The folder's place is taken by a file.
  std::ofstream(folder_.path() / "data", std::ios::binary) << "x";
  // A folder cannot be made where a plain file has the name, so the write fails before there is a
  // temporary file.
  auto blocked = write_settings(Settings{}, path());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("cannot create"), std::string::npos) << blocked.error();

  // The target's place is taken by a folder: the rename fails and the
  // temporary file goes with it.
  const fs::path target = folder_.path() / "taken" / "settings.json";
  // The folder inside makes the target a directory that is not empty, which a rename cannot
  // replace with a file.
  fs::create_directories(target / "inside");
  auto refused = write_settings(Settings{}, target);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot replace"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(temporary_path(target)));
  // A failed write must leave what stood at the target untouched.
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

}  // namespace
}  // namespace shell
