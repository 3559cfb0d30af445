// The two queues through which window procedures reach the app state: the
// desktop notices that the tick handles, and the shell commands that the
// loop runs before each tick. Both are first-in first-out and unbounded, and
// a push never waits, so that a window procedure may push from anywhere,
// including from inside the tick.
//
// Threads: the queues belong to the main thread (each thread that asks has
// its own); other threads hand results over through their own channels.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/monitor.hpp"

namespace shell {

namespace notice {
// The session was locked, or its console disconnected.
struct SessionLocked {
  friend bool operator==(const SessionLocked&, const SessionLocked&) = default;
};
// The session was unlocked, or its console connected again.
struct SessionUnlocked {
  friend bool operator==(const SessionUnlocked&, const SessionUnlocked&) = default;
};
struct DisplayState {
  bool on = true;  // the console display is not off
  friend bool operator==(const DisplayState&, const DisplayState&) = default;
};
struct Suspend {
  friend bool operator==(const Suspend&, const Suspend&) = default;
};
struct Resume {
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct DisplayChange {
  friend bool operator==(const DisplayChange&, const DisplayChange&) = default;
};
// A second start of this character was refused; this one shows itself.
struct LaunchedAgain {
  friend bool operator==(const LaunchedAgain&, const LaunchedAgain&) = default;
};
struct ForegroundChanged {
  friend bool operator==(const ForegroundChanged&, const ForegroundChanged&) = default;
};
// The notification area came back (Explorer restarted).
struct TaskbarCreated {
  friend bool operator==(const TaskbarCreated&, const TaskbarCreated&) = default;
};
// A DPI change that found the app state in use: Windows sends it only once,
// so it is applied at the next tick.
struct DpiChanged {
  std::uint32_t dpi = 96;  // 0 counts as 96
  Rect suggested;          // the window's rectangle Windows suggests
  friend bool operator==(const DpiChanged&, const DpiChanged&) = default;
};
}  // namespace notice

using DesktopNotice =
    std::variant<notice::SessionLocked, notice::SessionUnlocked, notice::DisplayState,
                 notice::Suspend, notice::Resume, notice::DisplayChange, notice::LaunchedAgain,
                 notice::ForegroundChanged, notice::TaskbarCreated, notice::DpiChanged>;

struct ShellCommand {
  enum class Kind : std::uint8_t { open_menu, apply_update, quit_running };
  Kind kind = Kind::open_menu;
  bool from_tray = false;  // open_menu: asked from the tray icon
  bool uninstall = false;  // quit_running: for an uninstall

  static ShellCommand open_menu(bool from_tray) {
    return {.kind = Kind::open_menu, .from_tray = from_tray};
  }
  static ShellCommand apply_update() { return {.kind = Kind::apply_update}; }
  static ShellCommand quit_running(bool uninstall) {
    return {.kind = Kind::quit_running, .uninstall = uninstall};
  }
  friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

// The reason the loop quits with for this command: "update", "uninstall" or
// "reinstall"; nothing for the menu, which the loop shows and carries on.
std::optional<std::string_view> leave_reason(const ShellCommand& command);

template <class T>
class LoopQueue {
 public:
  void push(T item) { items_.push_back(std::move(item)); }
  // Everything queued so far, oldest first; what is pushed while the caller
  // works through it waits for the next take.
  // Nothing is allocated when nothing was queued, as on most turns.
  std::vector<T> take_all() {
    std::vector<T> taken;
    if (items_.empty()) return taken;
    taken.reserve(items_.size());
    for (T& item : items_)
      taken.push_back(std::move(item));
    items_.clear();
    return taken;
  }
  std::optional<T> take_oldest() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  bool empty() const { return items_.empty(); }

 private:
  std::deque<T> items_;
};

using NoticeQueue = LoopQueue<DesktopNotice>;
using CommandQueue = LoopQueue<ShellCommand>;

// The calling thread's queues.
NoticeQueue& thread_notices();
CommandQueue& thread_commands();

void push_notice(DesktopNotice notice);
void push_command(ShellCommand command);

}  // namespace shell
