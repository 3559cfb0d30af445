// The notice and command queues: order, taking while pushing, and one pair
// of queues per thread.
#include "shell/loop_queues.hpp"

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using shell::DesktopNotice;
using shell::ShellCommand;

TEST(LoopQueues, CommandsComeOutOldestFirst) {
  shell::CommandQueue queue;
  // An empty queue answers at once with nothing; it does not wait for a push.
  EXPECT_EQ(queue.take_oldest(), std::nullopt);
  queue.push(ShellCommand::open_menu(true));
  queue.push(ShellCommand::apply_update());
  queue.push(ShellCommand::quit_running(false));
  EXPECT_EQ(queue.take_oldest(), ShellCommand::open_menu(true));
  // Pushed between two takes, this command still goes behind the two that are already waiting.
  queue.push(ShellCommand::open_menu(false));
  EXPECT_EQ(queue.take_oldest(), ShellCommand::apply_update());
  EXPECT_EQ(queue.take_oldest(), ShellCommand::quit_running(false));
  EXPECT_EQ(queue.take_oldest(), ShellCommand::open_menu(false));
  EXPECT_TRUE(queue.empty());
}

TEST(LoopQueues, NoticesPushedWhileTheQueueIsWorkedThroughWaitForTheNextTake) {
  shell::NoticeQueue queue;
  queue.push(shell::notice::SessionLocked{});
  queue.push(shell::notice::DisplayState{false});
  std::vector<DesktopNotice> handled;
  // take_all empties the queue and hands over its contents, so the pushes in the body land in the
  // queue and not in the sequence being walked. Walking the live queue would never end, since each
  // notice handled adds another.
  for (const DesktopNotice& notice : queue.take_all()) {
    handled.push_back(notice);
    queue.push(shell::notice::Resume{});  // as a window procedure sent from inside might
  }
  EXPECT_EQ(handled, (std::vector<DesktopNotice>{shell::notice::SessionLocked{},
                                                 shell::notice::DisplayState{false}}));
  const std::vector<DesktopNotice> next = queue.take_all();
  // One Resume for each of the two notices handled above.
  EXPECT_EQ(next, (std::vector<DesktopNotice>{shell::notice::Resume{}, shell::notice::Resume{}}));
  EXPECT_TRUE(queue.empty());
}

TEST(LoopQueues, EachThreadHasItsOwnQueues) {
  // Tests in one process share the main thread and so its queues; whatever an earlier test left
  // there has to go first.
  shell::thread_notices().take_all();
  shell::thread_commands().take_all();
  shell::push_notice(shell::notice::LaunchedAgain{});
  std::thread other([] {
    shell::push_notice(shell::notice::Suspend{});
    shell::push_command(ShellCommand::apply_update());
  });
  other.join();
  // Had the queues been shared, the other thread's Suspend would stand here too and its command
  // would make the next check fail.
  EXPECT_EQ(shell::thread_notices().take_all(),
            std::vector<DesktopNotice>{shell::notice::LaunchedAgain{}});
  EXPECT_TRUE(shell::thread_commands().empty());
}

TEST(LoopQueues, CommandsThatLeaveTheLoopNameTheirReason) {
  // The menu commands give no reason, so the loop goes on after them; the text of the others is
  // what the loop returns.
  EXPECT_EQ(shell::leave_reason(ShellCommand::open_menu(true)), std::nullopt);
  EXPECT_EQ(shell::leave_reason(ShellCommand::open_menu(false)), std::nullopt);
  EXPECT_EQ(shell::leave_reason(ShellCommand::apply_update()), std::string_view("update"));
  EXPECT_EQ(shell::leave_reason(ShellCommand::quit_running(true)), std::string_view("uninstall"));
  EXPECT_EQ(shell::leave_reason(ShellCommand::quit_running(false)), std::string_view("reinstall"));
}

}  // namespace
