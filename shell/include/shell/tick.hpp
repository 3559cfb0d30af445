// The tick: the one platform-independent step of the message loop. It runs
// the app's parts in a fixed order, says at each step which phase of the
// loop it is in (for the watchdog), and returns how long the loop may sleep
// (frame_delay.hpp).
//
// The order: desktop notices (the whole queue as it stands: notices pushed
// while they are handled wait for the next tick); the updater's hand-offs;
// with a player, its frame work; drawing, when the player or the app asked
// for it; the player's reports; the controller's timers when due (quiet
// while paused, and while playing when the system's battery saver is on);
// the frame delay; the controller's events and analytics; the later timers.
//
// Threads: the main thread, with the app state borrowed.
#pragma once

#include <optional>

#include "shell/frame_delay.hpp"
#include "shell/loop_queues.hpp"
#include "shell/rescue.hpp"

namespace shell {

// The app's parts as the tick drives them.
class TickHost {
 public:
  virtual ~TickHost() = default;

  virtual void handle_notice(const DesktopNotice& notice) = 0;
  // Takes an update check's result, starts one when due, and pushes
  // ApplyUpdate once a waiting update finds the user idle long enough.
  virtual void updater_step(double now) = 0;

  virtual bool has_player() const = 0;
  // The player's per-frame work; returns the player's redraw flag and clears it.
  virtual bool player_frame(double now) = 0;
  // Returns the app state's own redraw flag and clears it.
  virtual bool take_redraw() = 0;
  // Presents the player's picture (a failure is logged; the next redraw tries again).
  virtual void draw() = 0;
  // Hands every player report, in order, to the controller.
  virtual void player_reports() = 0;

  virtual std::optional<double> controller_due() const = 0;
  // Not paused by the desktop's state.
  virtual bool playing() const = 0;
  virtual bool battery_saver() = 0;
  virtual void controller_tick(double now, bool quiet) = 0;
  // Asked only with a player.
  virtual PlayerPace player_pace() const = 0;

  // The controller's events, the hourly usage heartbeat and the analytics flush.
  virtual void controller_events() = 0;
  virtual void analytics_step(double now) = 0;
  virtual LaterTimers later_timers() const = 0;
};

// Heartbeat and phase go to `rescue`; notices are taken from `notices`.
// Returns the delay in seconds, within [0, 3600].
double tick(double now, TickHost& host, NoticeQueue& notices, RescueState& rescue);

}  // namespace shell
