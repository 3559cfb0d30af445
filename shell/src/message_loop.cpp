/*
 * Runs the loop: dispatch messages, carry out queued commands oldest first, tick, then wait for
 * the delay the tick gave. It returns "quit" when dispatching reports false, or the reason of the
 * first command that has one.
 */
#include "shell/message_loop.hpp"

#include "shell/loop_wait.hpp"

namespace shell {

namespace {

// Without an app state the loop still serves the tray and its menu.
constexpr double stateless_delay = 1.0;

}  // namespace

std::string_view run_message_loop(LoopHost& host, CommandQueue& commands, RescueState& rescue) {
  for (;;) {
    heartbeat(rescue, clock_ms(host.now()));
    set_phase(rescue, LoopPhase::messages);
    if (!host.dispatch_messages()) return "quit";

    set_phase(rescue, LoopPhase::deferred);
    for (;;) {
      const std::optional<ShellCommand> command = commands.take_oldest();
      if (!command) break;
      if (const std::optional<std::string_view> reason = leave_reason(*command)) return *reason;
      host.open_menu(command->from_tray);
    }

    const double delay = host.tick(host.now()).value_or(stateless_delay);
    // A command queued during the tick runs before any wait.
    if (!commands.empty()) continue;

    rescue.deadline_ms.store(waiting_deadline_ms(host.now(), delay));
    set_phase(rescue, LoopPhase::waiting);
    if (!waits(delay)) continue;
    host.wait(delay);
  }
}

}  // namespace shell
