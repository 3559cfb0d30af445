// Real failures in the probe program (crash_probe.cpp), watched from this
// process: the exit code, crash.json, the debug log and the restarted copy.
#include "shell/crash.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/text.hpp"

namespace {

namespace fs = std::filesystem;

// A file that does not exist yet reads as an empty string, so callers can poll for the probe's
// files before it has written them.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One line of starts.log. The arguments keep their leading space: "12 --restarted 7" becomes pid
// 12 and " --restarted 7", and a start without arguments has an empty string.
struct Start {
  unsigned long pid = 0;
  std::string arguments;
};

std::vector<Start> starts_in(const fs::path& folder) {
  std::vector<Start> starts;
  std::istringstream lines(read_text(folder / "starts.log"));
  std::string line;
  while (std::getline(lines, line)) {
    Start start;
    std::istringstream fields(line);
    fields >> start.pid;
    std::getline(fields, start.arguments);
    starts.push_back(start);
  }
  return starts;
}

// Polls `done` for up to `seconds`.
template <class Done>
bool wait_until(Done done, int seconds) {
  // Fifty rounds of 20 ms make a second, so 20 seconds are 1000 checks plus the last one after the
  // loop. The time `done` itself takes comes on top.
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

void wait_for_exit(unsigned long pid) {
  // A process that can no longer be opened counts as ended. The wait is capped at 30 seconds, and
  // running into the cap is not reported.
  if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    WaitForSingleObject(process, 30'000);
    CloseHandle(process);
  }
}

// One run of the probe program with its own folder and window class. The settings travel through
// this process's environment, which the child inherits in start(), so start a probe before
// constructing the next one, or it would get the other's settings.
class Probe {
 public:
  explicit Probe(const std::string& mode, bool again = false, bool debug = false) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running side by side apart, and the serial keeps the
    // probes within one program apart: the first probe of process 40 uses "pondel-crash-40-1".
    static int serial = 0;
    folder_ = fs::path(temp) / ("pondel-crash-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(++serial));
    // Process ids are reused, so a folder left by an earlier run could bring in an old starts.log
    // and spoil the counts.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SetEnvironmentVariableW(L"PONDEL_PROBE_DIR", folder_.c_str());
    SetEnvironmentVariableW(L"PONDEL_PROBE_FAIL", to_w(mode).c_str());
    // A null value deletes the variable, so a "1" set by an earlier probe does not reach this one.
    SetEnvironmentVariableW(L"PONDEL_PROBE_AGAIN", again ? L"1" : nullptr);
    SetEnvironmentVariableW(L"APP_DEBUG", debug ? L"1" : nullptr);
    class_name_ =
        L"Pondel.probe." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(serial);
    SetEnvironmentVariableW(L"PONDEL_PROBE_CLASS", class_name_.c_str());
  }
  ~Probe() {
    // Every copy ends by itself; wait so that none outlives the test's folder.
    for (const Start& start : starts_in(folder_))
      wait_for_exit(start.pid);
    if (process_ != nullptr) CloseHandle(process_);
    // The overload with an error code does not throw for a file that cannot be deleted, which
    // would end the program from within a destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void start() {
    // The probe is built beside this program.
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const fs::path probe = fs::path(own).parent_path() / L"windows_crash_probe.exe";
    // Quoted because the path may contain spaces, and kept in a local string because
    // CreateProcessW needs a command line it may write to.
    std::wstring command = L"\"" + probe.wstring() + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION process{};
    // A failed ASSERT returns from start() only and the test goes on. process_ is then still null,
    // and exit_code() gives nothing.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &info, &process));
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }

  // The first copy's exit code; nothing when it did not end in time.
  std::optional<DWORD> exit_code(DWORD timeout_ms = 30'000) const {
    // The handle stays open until the destructor, so after a timeout the same probe can be asked
    // again.
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  HWND window() const {
    HWND found = nullptr;
    // The lambda stores each lookup in `found`, so the handle that ended the polling is the one
    // returned; after 20 seconds without a window it is null.
    wait_until([&] { return (found = FindWindowW(class_name_.c_str(), nullptr)) != nullptr; }, 20);
    return found;
  }

  std::optional<shell::Crash> crash() const { return shell::load_crash(folder_ / "crash.json"); }
  std::vector<Start> starts() const { return starts_in(folder_); }
  std::string log() const { return read_text(folder_ / "debug.log"); }
  const fs::path& folder() const { return folder_; }

 private:
  static std::wstring to_w(const std::string& s) { return win::to_utf16(s); }

  fs::path folder_;
  std::wstring class_name_;
  HANDLE process_ = nullptr;
};

// The probe's own restarted copy came up with "--restarted <pid of the first>".
void expect_restarted_once(const Probe& probe) {
  std::vector<Start> starts;
  // `starts` keeps what the last poll read. The ASSERT below stops before the indexing if the
  // second copy never came up, and it also fails if a third was already there.
  EXPECT_TRUE(wait_until([&] { return (starts = probe.starts()).size() >= 2; }, 20));
  ASSERT_EQ(starts.size(), 2U);
  EXPECT_EQ(starts[0].arguments, "");
  EXPECT_EQ(starts[1].arguments, " --restarted " + std::to_string(starts[0].pid));
}

// What one way of failing must leave behind. An empty prefix, suffix or message matches anything
// and so checks nothing, but `thread` is compared whole: an empty one demands a record without a
// thread name.
struct FailureCase {
  const char* mode;
  DWORD exit_code;
  const char* kind;
  const char* at_prefix;  // the record's `at` begins with this ...
  const char* at_suffix;  // ... and ends with this
  const char* thread;
  const char* message;
};

class ProbeFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ProbeFailures, RecordRestartAndExitCode) {
  const FailureCase& c = GetParam();
  Probe probe(c.mode);
  probe.start();
  // Waiting for the exit code comes first: the record and the log are read only after the first
  // copy has ended.
  EXPECT_EQ(probe.exit_code(), c.exit_code);
  const auto crash = probe.crash();
  if (!crash) FAIL() << "no crash record; log: " << probe.log();
  EXPECT_EQ(crash->kind, c.kind);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(crash->at.rfind(c.at_prefix, 0), 0U) << crash->at;
  EXPECT_TRUE(crash->at.ends_with(c.at_suffix)) << crash->at;
  EXPECT_EQ(crash->thread, c.thread);
  EXPECT_EQ(crash->message.rfind(c.message, 0), 0U) << crash->message;
  EXPECT_EQ(crash->in_a_row, 1U);
  EXPECT_TRUE(crash->restarted);
  EXPECT_FALSE(crash->reported);
  // The expected log line is built from the record's own `at`, so the log and crash.json must name
  // the same place.
  EXPECT_NE(probe.log().find("[rescue] " + std::string(c.kind) + " at " + crash->at + " (thread " +
                             c.thread + "): "),
            std::string::npos)
      << probe.log();
  EXPECT_NE(probe.log().find("; starting again"), std::string::npos);
  expect_restarted_once(probe);
}

// The faults must end with the access violation code 0xC0000005, the panics with 3 and the stuck
// loop with 1. For "stuck", the same word as prefix and suffix holds `at` to begin and end with
// the phase the probe had set.
INSTANTIATE_TEST_SUITE_P(
    Crash, ProbeFailures,
    testing::Values(FailureCase{"main-fault", 0xC0000005, "fault", "windows_crash_probe.exe+0x",
                                "(0xc0000005)", "main", ""},
                    FailureCase{"worker-fault", 0xC0000005, "fault", "windows_crash_probe.exe+0x",
                                "(0xc0000005)", "probe-worker", ""},
                    FailureCase{"unnamed-fault", 0xC0000005, "fault", "windows_crash_probe.exe+0x",
                                "(0xc0000005)", "", ""},
                    FailureCase{"invariant", 3, "panic", "windows_crash_probe.exe+0x", "",
                                "probe-worker", "abort() was called"},
                    FailureCase{"panic", 3, "panic", "shell/tests/crash_probe.cpp:", "", "main",
                                "probe panic"},
                    FailureCase{"exception", 3, "panic", "std::terminate", "", "probe-worker",
                                "uncaught exception: probe exception"},
                    FailureCase{"stuck", 1, "stuck", "player", "player", "main", "no turn for "}),
    [](const testing::TestParamInfo<FailureCase>& param) {
      // Test names may not contain a hyphen, so "main-fault" becomes "mainfault".
      std::string name = param.param.mode;
      std::erase(name, '-');
      return name;
    });

// A copy that fails at every start: three restarts, and the fourth failure
// in a row stays closed.
TEST(CrashChain, FourthFailureInARowStaysClosed) {
  // With `again` set, a restarted copy does not return early but runs into the same fault, which
  // makes the chain.
  Probe probe("main-fault", /*again=*/true);
  probe.start();
  EXPECT_TRUE(wait_until(
      [&] {
        const auto crash = probe.crash();
        return crash && crash->in_a_row == 4;
      },
      60));
  // The record and the log are complete once every copy has ended.
  const std::vector<Start> starts = probe.starts();
  for (const Start& start : starts)
    wait_for_exit(start.pid);
  const auto crash = probe.crash();
  if (!crash) FAIL() << "no crash record";
  EXPECT_EQ(crash->in_a_row, 4U);
  EXPECT_FALSE(crash->restarted);
  EXPECT_NE(probe.log().find("stopped too often in a row, staying closed"), std::string::npos);
  // Read afresh after all four have ended: a fifth start would show here, while `starts` was taken
  // before the wait.
  ASSERT_EQ(probe.starts().size(), 4U);
  // Each copy must name the one directly before it: the third start carries the pid of the second,
  // not of the first.
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].arguments, " --restarted " + std::to_string(starts[i - 1].pid));
  }
}

// A stop asked for by message: `which` is posted as the WPARAM, and the rest is what it must leave
// behind.
struct StopCase {
  WPARAM which;
  DWORD exit_code;
  const char* kind;
  const char* thread;
  const char* message;
};

class TestStops : public testing::TestWithParam<StopCase> {};

TEST_P(TestStops, PostedStopFailsAsAsked) {
  const StopCase& c = GetParam();
  Probe probe("window", false, /*debug=*/true);
  probe.start();
  HWND window = probe.window();
  ASSERT_NE(window, nullptr);
  // The number must stay equal to wm_app_rescue_test in the probe, which defines it separately.
  ASSERT_TRUE(PostMessageW(window, WM_APP + 4, c.which, 0));
  EXPECT_EQ(probe.exit_code(), c.exit_code);
  const auto crash = probe.crash();
  if (!crash) FAIL() << "no crash record; log: " << probe.log();
  EXPECT_EQ(crash->kind, c.kind);
  EXPECT_EQ(crash->thread, c.thread);
  EXPECT_EQ(crash->message.rfind(c.message, 0), 0U) << crash->message;
  EXPECT_NE(probe.log().find("[rescue] test stop " + std::to_string(c.which)), std::string::npos);
  expect_restarted_once(probe);
}

// Stop 2 must be recorded on a thread named "test-crash", while 1 and 3 are charged to the main
// thread.
INSTANTIATE_TEST_SUITE_P(Crash, TestStops,
                         testing::Values(StopCase{1, 3, "panic", "main", "a test panic"},
                                         StopCase{2, 0xC0000005, "fault", "test-crash", ""},
                                         StopCase{3, 1, "stuck", "main", "no turn for "}),
                         [](const testing::TestParamInfo<StopCase>& param) {
                           return "stop" + std::to_string(param.param.which);
                         });

TEST(CrashTestStops, RefusedWithoutDebugging) {
  Probe probe("window");
  probe.start();
  HWND window = probe.window();
  ASSERT_NE(window, nullptr);
  for (WPARAM which : {1, 2, 3})
    ASSERT_TRUE(PostMessageW(window, WM_APP + 4, which, 0));
  // Here nothing is the wanted answer: the probe is still running after 1.5 seconds. That is
  // longer than the one-second deadline its loop keeps renewing, so a loop that had stalled would
  // be overdue by then.
  EXPECT_FALSE(probe.exit_code(1500)) << "a refused test stop ended the program";
  // The loop must still handle messages after the three refusals, so an ordinary close ends it
  // with code 0 and leaves no crash record.
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(probe.exit_code(), 0U);
  EXPECT_FALSE(probe.crash());
  EXPECT_EQ(probe.log().find("test stop"), std::string::npos);
}

}  // namespace
