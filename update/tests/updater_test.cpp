// The updater's configuration and its schedule on the owner thread, with a
// check function standing in for the network (check_test.cpp runs the real
// one against a server).
#include "update/updater.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "update/signature.hpp"

namespace {

// One key pair for the whole run. The seed is dropped at once, so nothing can be signed for this
// key; these tests only need a public key of the right length that decodes cleanly.
const std::string key = update::to_base64(update::public_key_of(update::new_seed()));

// A baseline with which updates are on. The feed override, idle time and the switch stay at their
// defaults, so each test shows the effect of just the fields it changes.
update::UpdateInputs inputs() {
  update::UpdateInputs in;
  in.installed = true;
  in.build_feed_url = "https://updates.example.test/appcast.xml";
  in.build_public_key = key;
  in.running_version = "0.2.2";
  in.download_folder = "/tmp/unused";
  return in;
}

// Aborts instead of asserting, because a fatal gtest assertion cannot be used in a function that
// returns a value. A broken baseline thus stops the run instead of reading an empty optional.
update::UpdaterConfig config() {
  auto setup = update::configure_updates(inputs());
  if (!setup.config.has_value()) std::abort();
  return *setup.config;
}

TEST(ConfigureUpdates, OnlyInstalledOrAskedAndOnlyWithAKey) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(update::UpdateInputs&);
    bool on;
    const char* line;  // nullptr: nothing logged
  };
  const std::vector<Case> cases = {
      {"installed", [](update::UpdateInputs&) {}, true, nullptr},
      {"not installed", [](update::UpdateInputs& i) { i.installed = false; }, false, nullptr},
      {"not installed, asked",
       [](update::UpdateInputs& i) {
         // With the build not installed, the text "1" turns updates on; the next case shows that
         // "true" does not count and is not reported either.
         i.installed = false;
         i.updates = "1";
       },
       true, nullptr},
      {"not installed, asked with true",
       [](update::UpdateInputs& i) {
         i.installed = false;
         i.updates = "true";
       },
       false, nullptr},
      {"installed without a key", [](update::UpdateInputs& i) { i.build_public_key.clear(); },
       false, "updates are off: this build has no updater public key"},
      {"a broken key", [](update::UpdateInputs& i) { i.build_public_key = "AAAA"; }, false,
       "updates are off: the build's updater public key is unusable: the public key has 3 bytes, "
       "not 32"},
      {"a broken running version", [](update::UpdateInputs& i) { i.running_version = "dev"; },
       false, "updates are off: the running version \"dev\": wants MAJOR.MINOR.PATCH"},
      {"a plain http feed",
       [](update::UpdateInputs& i) { i.feed_url = "http://updates.example.test/appcast.xml"; },
       false,
       "updates are off: the feed address http://updates.example.test/appcast.xml is not https"},
      {"a loopback http feed (the tests')",
       [](update::UpdateInputs& i) { i.feed_url = "http://127.0.0.1:9/appcast.xml"; }, true,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs for each case, so one change cannot leak into the next.
    update::UpdateInputs in = inputs();
    c.change(in);
    const update::UpdateSetup setup = update::configure_updates(in);
    EXPECT_EQ(setup.config.has_value(), c.on);
    if (c.line == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so front() is never called
      // on an empty vector.
      EXPECT_TRUE(setup.lines.empty()) << setup.lines.front();
    } else {
      // Must be fatal: the next line indexes the vector. It also ends the test, leaving later
      // cases unrun.
      ASSERT_EQ(setup.lines.size(), 1U);
      EXPECT_EQ(setup.lines[0], c.line);
    }
  }
}

// The build's feed and 600 s apply until the inputs override them, and both can be overridden
// together.
TEST(ConfigureUpdates, EnvironmentOverridesFeedAndIdleTime) {
  update::UpdateInputs in = inputs();
  update::UpdateSetup setup = update::configure_updates(in);
  ASSERT_TRUE(setup.config);
  EXPECT_EQ(setup.config->check.feed_url, in.build_feed_url);
  EXPECT_EQ(setup.config->idle_seconds, 600);
  EXPECT_EQ(setup.config->check.running.text(), "0.2.2");

  in.feed_url = "http://127.0.0.1:9/feed.xml";
  in.idle = "2.5";
  setup = update::configure_updates(in);
  ASSERT_TRUE(setup.config);
  EXPECT_EQ(setup.config->check.feed_url, "http://127.0.0.1:9/feed.xml");
  // 2.5 has an exact binary form, so comparing doubles for equality holds.
  EXPECT_EQ(setup.config->idle_seconds, 2.5);

  // A bad idle time does not turn updates off: it falls back to 600 s with one line logged. That
  // includes "nan" and "inf", which many number parsers accept, and negative values.
  for (const char* idle : {"", "-1", "ten", "5s", "nan", "inf"}) {
    SCOPED_TRACE(idle);
    in.idle = idle;
    setup = update::configure_updates(in);
    ASSERT_TRUE(setup.config);
    EXPECT_EQ(setup.config->idle_seconds, 600);
    ASSERT_EQ(setup.lines.size(), 1U);
  }
}

// The app's own switches come first, then the accepted ones from the feed in their order. Each
// refused word costs one log line.
TEST(InstallerArguments, OursAlwaysAndOnlyOtherPlainSwitchesFromTheFeed) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* feed;
    bool start_after;
    Args expected;
    std::size_t dropped;  // log lines
  };
  // The fourth case splits into seven words: only /ok survives, so six are dropped. In the fifth,
  // seven of eight words match the app's own switches or the folder switch whatever their case,
  // leaving /NCRC. The last shows that whole words are compared: /NOSTARTER is not /NOSTART.
  const std::vector<Case> cases = {
      {"", true, {"/S", "/UPDATE"}, 0},
      {"", false, {"/S", "/UPDATE", "/NOSTART"}, 0},
      {" /NCRC  /Quiet_1 ", true, {"/S", "/UPDATE", "/NCRC", "/Quiet_1"}, 0},
      {R"(/D=C:\evil "/x" --run=calc /S /D & /ok)", true, {"/S", "/UPDATE", "/ok"}, 6},
      // The switches the app decides, in any case: she must come back.
      {"/NOSTART /nostart /NoStart /UPDATE /update /s /d=C:\\x /NCRC",
       true,
       {"/S", "/UPDATE", "/NCRC"},
       7},
      {"/NOSTARTER /UPDATED /SS", true, {"/S", "/UPDATE", "/NOSTARTER", "/UPDATED", "/SS"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    std::vector<std::string> logged;
    // Copies each line, since a string_view need not outlive the call.
    const update::LogFn log = [&](std::string_view line) { logged.emplace_back(line); };
    EXPECT_EQ(update::installer_arguments(c.feed, c.start_after, log), c.expected);
    EXPECT_EQ(logged.size(), c.dropped);
  }
}

TEST(WindowsCommandLine, QuotesAsTheSystemSplits) {
  const std::string program = R"("C:\Program Files\x\setup.exe")";
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after the program
  };
  const std::vector<Case> cases = {
      {{"/S"}, R"( /S)"},
      {{"two words", ""}, R"( "two words" "")"},
      {{R"(a"b)", R"(c\"d)", R"(e\f)", R"(tail\ )"}, R"( "a\"b" "c\\\"d" e\f "tail\ ")"},
      {{"end\\", "sp end\\"}, R"( end\ "sp end\\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(update::windows_command_line(R"(C:\Program Files\x\setup.exe)", c.args),
              program + c.line);
  }
}

// A check whose result the test gives, counting the calls.
struct FakeNetwork {
  // Held while the check function runs on the check thread. The tests touch calls and answer
  // without it, so they must do so only while no check is running.
  std::mutex mutex;
  int calls = 0;
  // Success with nothing to offer. The other outcomes are an error text and a filled optional.
  update::CheckResult answer = std::optional<update::ReadyUpdate>();
  // Atomic because the wake callback raises it without taking the mutex.
  std::atomic<int> wakes = 0;

  update::CheckFn check() {
    // Captures this, so the FakeNetwork must outlive the Updater; the tests declare it first so
    // that it is destroyed last.
    return [this](const update::CheckSettings&) {
      const std::lock_guard lock(mutex);
      ++calls;
      return answer;
    };
  }
};

update::ReadyUpdate ready_0_2_3() {
  return {*update::parse_version("0.2.3"), "", "/data/updates/update-installer.exe", "/NCRC",
          "SIGNATURE"};
}

// Ticks until the check thread has handed its result over.
void tick_until_done(update::Updater& updater, double now, double idle = 0) {
  // Bounded at 2000 rounds of at least 1 ms, so a stuck check fails the test instead of hanging
  // it. The clock stays at now, which makes the due times that follow exact.
  for (int i = 0; i < 2000 && updater.checking(); ++i) {
    EXPECT_FALSE(updater.tick(now, [&] { return idle; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Fatal only for this helper: the calling test carries on after a failure here.
  ASSERT_FALSE(updater.checking());
}

TEST(Updater, ChecksAtOnceThenHourly) {
  FakeNetwork net;
  std::vector<std::string> logged;
  update::Updater updater(
      config(), net.check(), [&](std::string_view line) { logged.emplace_back(line); },
      [&] { ++net.wakes; });
  // Zero means due at once, before any tick.
  EXPECT_EQ(updater.next_due(), 0);
  EXPECT_FALSE(updater.tick(100, [] { return 0.0; }));
  EXPECT_TRUE(updater.checking());
  // Nothing is scheduled while a check runs; the wake callback tells the owner to tick again.
  EXPECT_EQ(updater.next_due(), std::numeric_limits<double>::infinity());
  tick_until_done(updater, 100);
  EXPECT_EQ(net.wakes, 1);
  // 100 + 3600: the hour counts from the tick that took the result.
  EXPECT_EQ(updater.next_due(), 3700);
  // One second early, so no check starts.
  updater.tick(3699, [] { return 0.0; });
  EXPECT_FALSE(updater.checking());

  // A failed check is logged and tried again an hour later.
  net.answer = std::unexpected(std::string("cannot fetch the feed: HTTP status 500"));
  updater.tick(3700, [] { return 0.0; });
  tick_until_done(updater, 3700);
  EXPECT_EQ(net.calls, 2);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "update check: cannot fetch the feed: HTTP status 500");
  EXPECT_EQ(updater.next_due(), 7300);
  // Without a downloaded installer even "quit" gets no plan.
  EXPECT_FALSE(updater.plan_install("quit"));
}

TEST(Updater, AVerifiedDownloadWaitsForTheUserToBeIdle) {
  FakeNetwork net;
  net.answer = std::optional(ready_0_2_3());
  std::vector<std::string> logged;
  update::UpdaterConfig settings = config();
  settings.idle_seconds = 600;
  update::Updater updater(settings, net.check(),
                          [&](std::string_view line) { logged.emplace_back(line); }, {});
  updater.tick(0, [] { return 0.0; });
  tick_until_done(updater, 10, 0);
  ASSERT_TRUE(updater.ready());

  // The tick that took the result measured idle 0 s of 600 at 10 s: the
  // test can pass no sooner than 600 s later.
  EXPECT_EQ(updater.next_due(), 610);
  int measured = 0;
  // The idle function would report plenty of idle time, but 300 is before 610, so it must not be
  // called.
  EXPECT_FALSE(updater.tick(300, [&] {
    ++measured;
    return 9999.0;
  }));
  EXPECT_EQ(measured, 0);  // not due: idle time not even asked
  EXPECT_FALSE(updater.tick(610, [&] {
    ++measured;
    return 100.0;
  }));
  // Idle for 100 s of 600 leaves 500 to go: 610 + 500.
  EXPECT_EQ(updater.next_due(), 1110);
  EXPECT_FALSE(updater.tick(1110, [&] {
    ++measured;
    return 10.0;
  }));  // the user came back
  // Idle for only 10 s leaves 590: 1110 + 590.
  EXPECT_EQ(updater.next_due(), 1700);
  EXPECT_TRUE(updater.tick(1700, [&] {
    ++measured;
    // Exactly the threshold is enough.
    return 600.0;
  }));
  EXPECT_EQ(measured, 3);
  EXPECT_FALSE(updater.tick(1701, [&] { return 9999.0; }));  // ApplyUpdate only once
  EXPECT_EQ(updater.next_due(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(net.calls, 1);  // no more checks while an installer waits

  // Neither reason yields a plan, and neither uses up the installer: "update" still gets it below.
  EXPECT_FALSE(updater.plan_install("reinstall"));
  EXPECT_FALSE(updater.plan_install("session_end"));
  const auto planned = updater.plan_install("update");
  ASSERT_TRUE(planned.has_value());
  const update::InstallPlan plan = planned.value_or(update::InstallPlan{});
  EXPECT_EQ(plan.installer, "/data/updates/update-installer.exe");
  EXPECT_EQ(plan.arguments, (std::vector<std::string>{"/S", "/UPDATE", "/NCRC"}));
  EXPECT_EQ(plan.version, "0.2.3");
  // What the start checks again: the check's signature, key, versions and cap.
  EXPECT_EQ(plan.expected.signature_base64, "SIGNATURE");
  // config() can be built again for comparison because the key is shared by the whole run.
  EXPECT_EQ(plan.expected.key, config().check.public_key);
  EXPECT_EQ(plan.expected.offered.text(), "0.2.3");
  EXPECT_EQ(plan.expected.running.text(), "0.2.2");
  EXPECT_EQ(plan.expected.max_bytes, update::build_max_update_bytes());
  EXPECT_EQ(logged.back(), "installing version 0.2.3");
  EXPECT_FALSE(updater.plan_install("update"));  // handed out once
}

TEST(Updater, QuitInstallsQuietlyWithoutStarting) {
  FakeNetwork net;
  net.answer = std::optional(ready_0_2_3());
  update::Updater updater(config(), net.check(), [](std::string_view) {}, {});
  updater.tick(0, [] { return 0.0; });
  tick_until_done(updater, 0);
  // Quitting does not wait for idle time: the plan is there as soon as the download is. /NOSTART
  // goes before the feed's own switches.
  const auto plan = updater.plan_install("quit");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan.value_or(update::InstallPlan{}).arguments,
            (std::vector<std::string>{"/S", "/UPDATE", "/NOSTART", "/NCRC"}));
}

// The check returns only once it sees the stop flag, so the Updater is certainly destroyed in the
// middle of it. The destructor has to raise the flag and wait for the check; otherwise saw_stop
// might still be false after the inner scope, or be written after the test has ended.
TEST(Updater, EndingWhileACheckRunsStopsIt) {
  std::atomic<bool> saw_stop = false;
  {
    update::Updater updater(
        config(),
        [&](const update::CheckSettings& settings) -> update::CheckResult {
          while (!settings.stop->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          saw_stop = true;
          return std::unexpected(std::string("stopped"));
        },
        [](std::string_view) {}, {});
    updater.tick(0, [] { return 0.0; });
    EXPECT_TRUE(updater.checking());
  }
  EXPECT_TRUE(saw_stop);
}

}  // namespace
