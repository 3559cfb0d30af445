/*
 * Keeps a separate notice queue and command queue for each thread, and gives the text a message
 * loop ends with for commands that end it.
 */
#include "shell/loop_queues.hpp"

#include <cstdlib>

namespace shell {

std::optional<std::string_view> leave_reason(const ShellCommand& command) {
  switch (command.kind) {
    case ShellCommand::Kind::open_menu:
      return std::nullopt;
    case ShellCommand::Kind::apply_update:
      return "update";
    case ShellCommand::Kind::quit_running:
      return command.uninstall ? "uninstall" : "reinstall";
  }
  std::abort();  // not a kind
}

NoticeQueue& thread_notices() {
  thread_local NoticeQueue queue;
  return queue;
}

CommandQueue& thread_commands() {
  thread_local CommandQueue queue;
  return queue;
}

// Reaches the calling thread's queue alone, so push from the thread whose loop drains it.
void push_notice(DesktopNotice notice) {
  thread_notices().push(notice);
}

void push_command(ShellCommand command) {
  thread_commands().push(command);
}

}  // namespace shell
