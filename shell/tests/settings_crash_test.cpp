// A process that dies while writing its settings leaves the old file or the
// new one, never a part of either.
#include <csignal>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "shell/settings.hpp"
#include "temp_folder.hpp"

namespace shell {
namespace {

// The old and new values differ in their letters and in length, 3000 against 5000, so a cut or
// mixed file cannot equal the text of either.
Settings old_settings() {
  Settings s;
  s.intro_played = true;
  s.analytics_device_id = std::string(3000, 'o');
  return s;
}

Settings new_settings() {
  Settings s;
  s.sound = Sound::off;
  s.position = SavedPosition{R"(\\.\DISPLAY1)", 10.5, 20};
  s.analytics_device_id = std::string(5000, 'n');
  return s;
}

// Runs `child` in a forked process and returns how it ended.
template <class F>
int run_child(F child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    // Leaves without running the exit handlers and static destructors the child inherited from the
    // test program.
    _exit(0);
  }
  int status = 0;
  // An EXPECT, since the fatal ASSERT form cannot be used in a function that returns a value.
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST(SettingsCrash, KilledBeforeTheRenameLeavesTheOldFile) {
  const test::TempFolder folder;
  const auto path = folder.path() / "settings.json";
  ASSERT_TRUE(write_settings(old_settings(), path));

  // The callback runs once the temporary file is complete and before it replaces the real one.
  // SIGKILL cannot be caught, so the child gets no chance to tidy up.
  const int status = run_child(
      [&] { (void)write_settings(new_settings(), path, [] { (void)std::raise(SIGKILL); }); });
  // Also proves that the callback ran: a child that got past it would have ended normally with 0.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(platform::read_file(path).value_or(""), settings_text(old_settings()));
  EXPECT_EQ(load_settings(path).settings, old_settings());
  // The next write goes through the temporary file left behind.
  EXPECT_EQ(platform::read_file(temporary_path(path)).value_or(""), settings_text(new_settings()));
  ASSERT_TRUE(write_settings(new_settings(), path));
  EXPECT_EQ(load_settings(path).settings, new_settings());
}

TEST(SettingsCrash, KilledAtAnyMomentLeavesOneWholeFile) {
  const test::TempFolder folder;
  const auto path = folder.path() / "settings.json";
  ASSERT_TRUE(write_settings(old_settings(), path));
  const std::string old_text = settings_text(old_settings());
  const std::string new_text = settings_text(new_settings());

  // The fixed seed repeats the delays, though not the exact point at which each child is stopped.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 5000);
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child never leaves this loop by itself; the parent's signal ends it.
      for (int i = 0;; ++i)
        (void)write_settings(i % 2 == 0 ? new_settings() : old_settings(), path);
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting here makes sure the child is gone before the file is read, so no write is still
    // under way.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // The fallback text matches neither version, so a missing file fails the round too.
    const std::string text = platform::read_file(path).value_or("(unreadable)");
    ASSERT_TRUE(text == old_text || text == new_text) << "round " << round << ": " << text.size();
  }
}

}  // namespace
}  // namespace shell
