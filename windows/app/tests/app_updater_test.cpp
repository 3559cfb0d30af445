// The app's updater adapter over a real Updater whose check is given: the
// commands it pushes, its due time, and the installer start at quit.
#include "app_updater.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "update/signature.hpp"

namespace {

// Builds the settings through configure_updates, with a newly made key so that the public key is
// well formed. Refused inputs abort at once, before the empty config could be dereferenced.
update::UpdaterConfig config() {
  update::UpdateInputs in;
  in.installed = true;
  in.build_feed_url = "https://updates.example.test/appcast.xml";
  in.build_public_key = update::to_base64(update::public_key_of(update::new_seed()));
  in.running_version = "0.2.2";
  in.download_folder = "C:/unused";
  auto setup = update::configure_updates(in);
  if (!setup.config) std::abort();
  // Together with the fixture's idle source, which returns 0.0, this lets a ready update apply
  // without waiting for idle time.
  setup.config->idle_seconds = 0;
  return *setup.config;
}

// Supplies the adapter's surroundings: `answer` is what the check finds, where empty means nothing
// newer, and `start_result` is how the installer start ends. The callbacks capture `this`, so the
// fixture must outlive the adapter, and `answer` must be set before the first step.
struct Fixture {
  std::optional<update::ReadyUpdate> answer;
  std::expected<void, std::string> start_result;
  std::vector<update::InstallPlan> started;
  int started_again = 0;
  std::vector<std::string> logged;

  std::unique_ptr<win::AppUpdaterAdapter> make() {
    const update::LogFn log = [this](std::string_view line) { logged.emplace_back(line); };
    auto updater = std::make_unique<update::Updater>(
        config(), [this](const update::CheckSettings&) { return update::CheckResult(answer); }, log,
        base::WakeUp{});
    return std::make_unique<win::AppUpdaterAdapter>(
        std::move(updater), [] { return 0.0; },
        [this](const update::InstallPlan& plan) {
          // Recorded before the result is returned, so a failed start still leaves its plan to
          // inspect.
          started.push_back(plan);
          return start_result;
        },
        [this]() -> std::expected<void, std::string> {
          ++started_again;
          return {};
        },
        log);
  }
};

// Steps until the check thread's result is in and the adapter is idle
// again or has asked to apply.
std::vector<shell::ShellCommand> step_until_settled(win::AppUpdaterAdapter& adapter, double now) {
  shell::CommandQueue commands;
  std::vector<shell::ShellCommand> pushed;
  // The bound ends the wait after about two seconds or more if the check never settles; the caller
  // then gets an empty list.
  for (int i = 0; i < 2000; ++i) {
    adapter.step(now, commands);
    for (const auto& command : commands.take_all())
      pushed.push_back(command);
    const auto due = adapter.next_due();
    // A due time later than `now` means the next check is scheduled. One that is absent or already
    // reached keeps the loop stepping.
    if (!pushed.empty() || (due && *due > now)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pushed;
}

TEST(AppUpdaterAdapter, AWaitingUpdateAppliesOnceAndInstallsAtQuit) {
  Fixture f;
  f.answer = update::ReadyUpdate{*update::parse_version("0.2.3"), "", "C:/u/setup.exe", "", "SIG"};
  auto adapter = f.make();
  EXPECT_EQ(adapter->next_due(), 0.0);

  const auto pushed = step_until_settled(*adapter, 5);
  ASSERT_EQ(pushed.size(), 1U);
  EXPECT_EQ(pushed[0], shell::ShellCommand::apply_update());
  EXPECT_FALSE(adapter->next_due().has_value());  // nothing more to do
  shell::CommandQueue commands;
  // A later step must not push the command a second time.
  adapter->step(6, commands);
  EXPECT_TRUE(commands.empty());

  // This reason starts nothing and leaves the update in place, as the next call shows by
  // installing it.
  adapter->at_quit("reinstall");
  EXPECT_TRUE(f.started.empty());
  adapter->at_quit("update");
  ASSERT_EQ(f.started.size(), 1U);
  EXPECT_EQ(f.started[0].installer, "C:/u/setup.exe");
  EXPECT_EQ(f.started[0].arguments, (std::vector<std::string>{"/S", "/UPDATE"}));
  EXPECT_EQ(f.logged.back(), "installing version 0.2.3");
  EXPECT_EQ(f.started_again, 0);
}

TEST(AppUpdaterAdapter, AFailedInstallerStartIsLoggedAndAnUpdateStartsHerAgain) {
  struct Case {
    const char* reason;
    std::vector<std::string> arguments;
    int started_again;
    const char* last_line;
  };
  const std::vector<Case> cases = {
      // She quit for good: she stays gone.
      {"quit",
       {"/S", "/UPDATE", "/NOSTART"},
       0,
       "update install: CreateProcessW: access denied (5)"},
      // She quit only to come back as the new version: she comes back as she is.
      {"update", {"/S", "/UPDATE"}, 1, "update install: starting the app again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Fixture f;
    f.answer =
        update::ReadyUpdate{*update::parse_version("0.2.3"), "", "C:/u/setup.exe", "", "SIG"};
    f.start_result = std::unexpected(std::string("CreateProcessW: access denied (5)"));
    auto adapter = f.make();
    // The pushed commands don't matter here, but the steps do: they bring the check's result into
    // the adapter before it is told to quit.
    step_until_settled(*adapter, 0);
    adapter->at_quit(c.reason);
    ASSERT_EQ(f.started.size(), 1U);
    // Only the "quit" case carries /NOSTART, and it is also the one where a failed installer start
    // must not bring the app back.
    EXPECT_EQ(f.started[0].arguments, c.arguments);
    EXPECT_EQ(f.started_again, c.started_again);
    EXPECT_EQ(f.logged.back(), c.last_line);
  }
}

TEST(AppUpdaterAdapter, NothingNewerSchedulesTheNextCheckAndInstallsNothing) {
  Fixture f;
  auto adapter = f.make();
  EXPECT_TRUE(step_until_settled(*adapter, 100).empty());
  // The interval counts from the time passed to the step, here 100, and not from zero.
  EXPECT_EQ(adapter->next_due(), 100 + update::check_interval_seconds);
  // Even the reason that installs a waiting update starts nothing when the check found none.
  adapter->at_quit("update");
  EXPECT_TRUE(f.started.empty());
}

}  // namespace
