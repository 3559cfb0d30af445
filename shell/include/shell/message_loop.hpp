// The main thread's message loop, over the few operations it needs of the
// system: each turn dispatches the waiting window messages, runs the queued
// shell commands, calls the tick, promises the watchdog its next turn and
// sleeps for the tick's delay. Input or a posted message ends the sleep
// early; a tick that queued a command is followed by another turn at once.
//
// Threads: the main thread only.
#pragma once

#include <optional>
#include <string_view>

#include "shell/loop_queues.hpp"
#include "shell/rescue.hpp"

namespace shell {

class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // The shell clock, seconds.
  virtual double now() = 0;
  // Translates and dispatches every waiting message; false when the quit
  // message came (the rest stays queued).
  virtual bool dispatch_messages() = 0;
  // Shows the menu and returns when it closed (the tick runs on a timer
  // meanwhile).
  virtual void open_menu(bool from_tray) = 0;
  // The tick with the app state borrowed; nothing while there is no state.
  virtual std::optional<double> tick(double now) = 0;
  // Sleeps until `delay` seconds passed, input arrived or a message was posted.
  virtual void wait(double delay) = 0;
};

// Turns until the quit message ("quit"), ApplyUpdate ("update") or
// QuitRunning ("uninstall", "reinstall"); returns that reason. The quit
// sequence is the caller's.
std::string_view run_message_loop(LoopHost& host, CommandQueue& commands, RescueState& rescue);

}  // namespace shell
