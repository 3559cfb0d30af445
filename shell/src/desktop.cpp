/*
 * Turns notices about the session, the display, power and the foreground window into steps for the
 * caller, and keeps the flags that decide whether the character plays. Nothing is carried out
 * here: apply updates the flags, pause_check compares them with the playing flag, and the returned
 * DesktopSteps say what to do. Flags must be changed before pause_check runs, as it sees only
 * their current state.
 */
#include "shell/desktop.hpp"

#include <type_traits>
#include <variant>

namespace shell {

namespace {

const char* yes_no(bool value) {
  return value ? "true" : "false";
}

}  // namespace

DesktopSteps Desktop::apply(const DesktopNotice& notice, const FullScreenQuery& full_screen_game) {
  DesktopSteps steps;
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, notice::SessionUnlocked>) {
          flags_.locked = false;
          steps.redraw = true;
          pause_check(steps);
        } else if constexpr (std::is_same_v<N, notice::SessionLocked>) {
          flags_.locked = true;
          pause_check(steps);
        } else if constexpr (std::is_same_v<N, notice::DisplayState>) {
          flags_.screen_off = !n.on;
          // Redraws only when the screen comes on.
          steps.redraw = n.on;
          pause_check(steps);
        } else if constexpr (std::is_same_v<N, notice::Suspend>) {
          steps.log.emplace_back("the computer goes to sleep");
          flags_.asleep = true;
          pause_check(steps);
        } else if constexpr (std::is_same_v<N, notice::Resume>) {
          steps.log.emplace_back("the computer woke up");
          flags_.asleep = false;
          steps.register_again = true;
          steps.show = true;
          steps.keep_on_screen = true;
          // The answer from before the sleep may be out of date, so it is asked again before
          // pause_check relies on it.
          flags_.full_screen_game = full_screen_game();
          pause_check(steps);
          steps.redraw = true;
        } else if constexpr (std::is_same_v<N, notice::DisplayChange>) {
          steps.keep_on_screen = true;
          steps.redraw = true;
        } else if constexpr (std::is_same_v<N, notice::LaunchedAgain>) {
          // This assigns the whole of steps, so it has to come before the single ones are set.
          steps = in_use();
          steps.show = true;
          steps.keep_on_screen = true;
          steps.redraw = true;
        } else if constexpr (std::is_same_v<N, notice::ForegroundChanged>) {
          steps.raise = true;
          flags_.full_screen_game = full_screen_game();
          pause_check(steps);
        } else {
          // These two notices need no step here. A new kind of notice fails to compile until it
          // gets a branch or is named in this list.
          static_assert(std::is_same_v<N, notice::TaskbarCreated> ||
                        std::is_same_v<N, notice::DpiChanged>);
        }
      },
      notice);
  return steps;
}

// Clears the three flags that cannot be true while someone uses the desktop, in case the notice
// that ends one did not arrive. A full-screen game is left as it is and can keep the character
// paused. With none of the three set, the steps come back empty.
DesktopSteps Desktop::in_use() {
  DesktopSteps steps;
  if (!flags_.locked && !flags_.screen_off && !flags_.asleep) return steps;
  steps.log.emplace_back("the desktop is in use: not locked, screen on, awake");
  flags_.locked = false;
  flags_.screen_off = false;
  flags_.asleep = false;
  pause_check(steps);
  steps.redraw = true;
  return steps;
}

// Gives a step only on a change: a lock followed by the screen going off pauses once, and
// unlocking with the screen still off does not resume.
void Desktop::pause_check(DesktopSteps& steps) {
  const DesktopFlags& d = flags_;
  const bool quiet = d.locked || d.screen_off || d.full_screen_game || d.asleep;
  if (quiet && d.playing) {
    flags_.playing = false;
    steps.log.push_back(std::string("paused (locked ") + yes_no(d.locked) + ", screen off " +
                        yes_no(d.screen_off) + ", full-screen game " + yes_no(d.full_screen_game) +
                        ", asleep " + yes_no(d.asleep) + ")");
    steps.pause = DesktopSteps::Pause::pause;
  } else if (!quiet && !d.playing) {
    flags_.playing = true;
    steps.log.emplace_back("playing again");
    steps.pause = DesktopSteps::Pause::resume;
  }
}

}  // namespace shell
