// The crash record, the chain of failures in a row, the rescue routine's
// decisions and the report at the next start.
#include "shell/crash.hpp"

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "shell/rescue.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch directory that lives as long as the object. Copying is deleted because two owners
// would each remove the same directory.
class Folder {
 public:
  // The path joins the process id and the running test's name, so two test processes at once do
  // not meet in one directory. GoogleTest gives a null current_test_info() outside a test, so
  // construct this in a test body or a fixture, never as a global.
  Folder()
      : path_(fs::temp_directory_path() /
              ("pondel-crash-test-" + std::to_string(platform::process_id()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test run.
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Puts raw text at the path, replacing what is there; removing a file that does not exist is no
// error. The ASSERT macros need a void function and leave only this helper, so the calling test
// goes on after a failure here.
void write_text(const fs::path& path, std::string_view text) {
  fs::remove(path);
  auto file = platform::NewFile::create(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::as_bytes(std::span(text))));
}

// The last four values are the time, the count in a row, restarted and reported, as the JSON
// expected in the next test shows.
shell::Crash sample() {
  return {"panic", "shell/src/tick.cpp:12:5", "main", "index out of range", 1'700'000'000, 2, true,
          false};
}

TEST(CrashRecord, IsWrittenIndentedInItsKeyOrder) {
  EXPECT_EQ(shell::write_crash(sample()),
            "{\n"
            "  \"kind\": \"panic\",\n"
            "  \"at\": \"shell/src/tick.cpp:12:5\",\n"
            "  \"thread\": \"main\",\n"
            "  \"message\": \"index out of range\",\n"
            "  \"unix\": 1700000000,\n"
            "  \"inARow\": 2,\n"
            "  \"restarted\": true,\n"
            "  \"reported\": false\n"
            "}");
  // Reading back must give an equal record, so a field that is written but not read fails here
  // even when the text above matches.
  EXPECT_EQ(shell::read_crash(shell::write_crash(sample())), sample());
}

TEST(CrashRecord, ReadsStrictly) {
  const std::string good = shell::write_crash(sample());
  struct Case {
    std::string text;
    bool reads;
  };
  // The first row reads although its keys are reversed and one is unknown, so order and extra keys
  // do not matter. The rest must fail: empty text, a JSON null, the good record without its
  // closing brace, a missing key, a negative count, a fractional time and a number where text
  // belongs.
  const std::vector<Case> cases = {
      {R"({"reported":false,"restarted":true,"inARow":2,"unix":1700000000,"message":"index out of range","thread":"main","at":"shell/src/tick.cpp:12:5","kind":"panic","extra":1})",
       true},
      {"", false},
      {"null", false},
      {good.substr(0, good.size() - 1), false},
      {R"({"kind":"panic","at":"","thread":"","message":"","unix":1,"inARow":1,"restarted":true})",
       false},  // reported missing
      {R"({"kind":"panic","at":"","thread":"","message":"","unix":1,"inARow":-1,"restarted":true,"reported":false})",
       false},
      {R"({"kind":"panic","at":"","thread":"","message":"","unix":1.5,"inARow":1,"restarted":true,"reported":false})",
       false},
      {R"({"kind":1,"at":"","thread":"","message":"","unix":1,"inARow":1,"restarted":true,"reported":false})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shell::read_crash(c.text).has_value(), c.reads);
  }
}

TEST(CrashRecord, FilesThatDoNotReadCountAsNone) {
  const Folder folder;
  const fs::path path = folder.path() / "crash.json";
  // No file exists yet, so an absent record and a broken one give the same empty result.
  EXPECT_FALSE(shell::load_crash(path));
  write_text(path, "{\"kind\":");
  EXPECT_FALSE(shell::load_crash(path));
  // Saving goes over the broken file left by the step before, so an existing file must not make it
  // fail.
  ASSERT_TRUE(shell::save_crash(sample(), path));
  EXPECT_EQ(shell::load_crash(path), sample());
  EXPECT_FALSE(fs::exists(folder.path() / "crash.json.tmp"));
}

TEST(WhereTexts, NameThePlaceOfEachKindOfFailure) {
  // Line and column come from this object, so edits above do not break the test. The file's path
  // is fixed text and has to follow if the file moves.
  const std::source_location here = std::source_location::current();
  EXPECT_EQ(shell::panic_at(here), "shell/tests/crash_test.cpp:" + std::to_string(here.line()) +
                                       ":" + std::to_string(here.column()));

  struct Case {
    std::optional<shell::ModuleOffset> module;
    std::uint64_t address;
    std::uint32_t code;
    const char* at;
  };
  // With a module, the text has the file name after the last slash of either kind, the offset in
  // plain hex and the code padded to eight digits, so 0x1 becomes 0x00000001. The address does not
  // appear then. A path ending in a backslash leaves no name and gives "?"; with no module the
  // address stands in.
  const std::vector<Case> cases = {
      {shell::ModuleOffset{R"(C:\Program Files\Tovi\tovi.exe)", 0x1a2b}, 0x7ff600001a2b, 0xc0000005,
       "tovi.exe+0x1a2b (0xc0000005)"},
      {shell::ModuleOffset{"C:/Windows/System32/ntdll.dll", 0}, 0x1000, 0x80000003,
       "ntdll.dll+0x0 (0x80000003)"},
      {shell::ModuleOffset{R"(C:\odd\)", 0x10}, 0x10, 0x1, "?+0x10 (0x00000001)"},
      {std::nullopt, 0xdeadbeef, 0xc00000fd, "0xdeadbeef (0xc00000fd)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::fault_at(c.module, c.address, c.code), c.at);
  }

  const std::vector<std::string> labels = {"messages", "deferred", "notices", "player",
                                           "draw",     "shows",    "other",   "waiting"};
  // The index is the phase number, so the order of the labels is part of what is checked. Phase 8
  // is the first without a label and falls back to its number.
  for (std::size_t phase = 0; phase < labels.size(); ++phase) {
    EXPECT_EQ(shell::stall_at(static_cast<std::uint8_t>(phase)), labels[phase]);
  }
  EXPECT_EQ(shell::stall_at(8), "phase 8");
}

// The system side of a rescue, recorded.
class Host : public shell::RescueHost {
 public:
  std::int64_t unix_now() override { return now; }
  void remove_tray_icon() override { ++icons_removed; }
  std::expected<void, std::string> start_again(const fs::path& executable,
                                               const std::vector<std::string>& arguments) override {
    // Recorded before the failure is returned, so starts counts attempts, not successes; the test
    // of failing starts relies on this.
    starts.push_back({executable, arguments});
    if (start_fails) return std::unexpected("no such file");
    return {};
  }

  struct Start {
    fs::path executable;
    std::vector<std::string> arguments;
  };
  std::int64_t now = 1'700'000'000;
  bool start_fails = false;
  int icons_removed = 0;
  std::vector<Start> starts;
};

class Rescue : public testing::Test {
 protected:
  Rescue() { config_ = {folder_.path() / "crash.json", "C:/Tovi/tovi.exe", false}; }

  // One failing process: its own state, the shared crash file.
  bool fail_at(std::int64_t unix_seconds, bool quitting = false) {
    // A fresh state is what makes this a new process: a second rescue with the same state returns
    // false. The chain is carried between calls by the crash file alone.
    shell::RescueState state;
    state.quitting = quitting;
    host_.now = unix_seconds;
    return shell::rescue(state, &config_, host_, {"panic", "a.cpp:1:1", "main", "boom"});
  }
  shell::Crash record() const {
    // A file that is absent or does not read gives a default record here, so check for the file
    // itself where its absence matters.
    return shell::load_crash(config_.crash_file).value_or(shell::Crash{});
  }

  Folder folder_;
  shell::RescueConfig config_;
  Host host_;
};

TEST_F(Rescue, FourFailuresInARowCloseTheChain) {
  const std::int64_t t0 = 1'700'000'000;
  // Failures at t0, t0 + 60 and t0 + 120 give counts of 1, 2 and 3, and all three start the
  // program again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(fail_at(t0 + std::int64_t{60} * i));
    EXPECT_EQ(record().in_a_row, static_cast<std::uint32_t>(i + 1));
    EXPECT_TRUE(record().restarted);
    EXPECT_FALSE(record().reported);
  }
  ASSERT_EQ(host_.starts.size(), 3U);
  EXPECT_EQ(host_.starts[2].executable, config_.executable);
  // The new process is told the id of the failing one, which in this test is the test process
  // itself.
  EXPECT_EQ(host_.starts[2].arguments,
            (std::vector<std::string>{"--restarted", std::to_string(platform::process_id())}));

  ASSERT_TRUE(fail_at(t0 + 120 + 119));  // within 120 s of the third
  EXPECT_EQ(record().in_a_row, 4U);
  EXPECT_FALSE(record().restarted);
  // The fourth failure is recorded and its tray icon removed, but no fourth start is made.
  EXPECT_EQ(host_.starts.size(), 3U);
  EXPECT_EQ(host_.icons_removed, 4);
}

TEST_F(Rescue, TheChainBreaksAfterMoreThan120Seconds) {
  const std::int64_t t0 = 1'700'000'000;
  struct Step {
    std::int64_t gap;
    std::uint32_t in_a_row;
  };
  // The gap is measured from the failure just before, not from the first of the chain: 120 seconds
  // still continues it, 121 starts again at 1. The counts stay below four, so the end of
  // restarting plays no part here.
  const std::vector<Step> steps = {{0, 1}, {120, 2}, {121, 1}, {1, 2}, {0, 3}, {3600, 1}};
  std::int64_t t = t0;
  for (const Step& step : steps) {
    t += step.gap;
    ASSERT_TRUE(fail_at(t));
    EXPECT_EQ(record().in_a_row, step.in_a_row) << "after a gap of " << step.gap;
  }
}

TEST_F(Rescue, OnlyTheFirstFailureOfAProcessIsRescued) {
  shell::RescueState state;
  // Any value other than zero will do; the rescue has to clear it, as the check after the call
  // shows.
  state.deadline_ms = 123'456;
  ASSERT_TRUE(shell::rescue(state, &config_, host_, {"panic", "a.cpp:1:1", "main", "first"}));
  EXPECT_EQ(state.deadline_ms, 0U);
  // The same state is passed again, so this call is turned away and leaves both the record and the
  // starts as they were.
  EXPECT_FALSE(shell::rescue(state, &config_, host_, {"fault", "x", "worker", "second"}));
  EXPECT_EQ(record().message, "first");
  EXPECT_EQ(host_.starts.size(), 1U);
}

TEST_F(Rescue, WithoutAConfigurationNothingIsWritten) {
  shell::RescueState state;
  state.deadline_ms = 5;
  // A null configuration still counts as a rescue: the result is true and the deadline is cleared,
  // though there is no file to write and nothing to start.
  EXPECT_TRUE(shell::rescue(state, nullptr, host_, {"panic", "a.cpp:1:1", "main", "boom"}));
  EXPECT_EQ(state.deadline_ms, 0U);
  EXPECT_FALSE(fs::exists(config_.crash_file));
  EXPECT_TRUE(host_.starts.empty());
}

TEST_F(Rescue, RestartsOnlyWhatCanBeRecordedAndStarted) {
  // A data folder that cannot be written: no record, so no restart (a
  // failure at every start would otherwise restart for ever).
  config_.crash_file = folder_.path() / "missing" / "crash.json";
  ASSERT_TRUE(fail_at(1'700'000'000));
  EXPECT_TRUE(host_.starts.empty());
  EXPECT_EQ(host_.icons_removed, 1);

  // A start that fails leaves the record saying so.
  config_.crash_file = folder_.path() / "crash.json";
  host_.start_fails = true;
  ASSERT_TRUE(fail_at(1'700'000'000));
  EXPECT_EQ(host_.starts.size(), 1U);
  EXPECT_FALSE(record().restarted);
  // The count is 1 because the failure before it could not be written and so left nothing to
  // continue from.
  EXPECT_EQ(record().in_a_row, 1U);

  // A failure once the quit sequence began is recorded but not restarted.
  host_.start_fails = false;
  // Ten seconds after the last record, so the chain goes on to 2 even though that earlier start
  // failed.
  ASSERT_TRUE(fail_at(1'700'000'010, true));
  EXPECT_EQ(host_.starts.size(), 1U);
  EXPECT_EQ(record().in_a_row, 2U);
  EXPECT_FALSE(record().restarted);
}

TEST(NextStart, ARecordStaysUnreportedUntilItIsMarked) {
  const Folder folder;
  const fs::path path = folder.path() / "crash.json";
  EXPECT_FALSE(shell::unreported_crash(path));

  ASSERT_TRUE(shell::save_crash(sample(), path));
  EXPECT_EQ(shell::unreported_crash(path), sample());
  // Taking it changes nothing: a run that fails before the host took the
  // report finds it again.
  EXPECT_EQ(shell::load_crash(path), sample());
  EXPECT_EQ(shell::unreported_crash(path), sample());

  shell::mark_crash_reported(sample(), path);
  shell::Crash reported = sample();
  reported.reported = true;
  EXPECT_EQ(shell::load_crash(path), reported);
  EXPECT_FALSE(shell::unreported_crash(path));

  // A newer failure's record is not marked by the old report.
  shell::Crash newer = sample();
  // A different time and count are what set this record apart from the one reported; the mark must
  // leave it whole and unreported.
  newer.unix_seconds += 30;
  newer.in_a_row += 1;
  ASSERT_TRUE(shell::save_crash(newer, path));
  shell::mark_crash_reported(sample(), path);
  EXPECT_EQ(shell::load_crash(path), newer);

  write_text(path, "not json");
  EXPECT_FALSE(shell::unreported_crash(path));
}

}  // namespace
