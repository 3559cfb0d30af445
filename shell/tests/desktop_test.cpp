// The desktop's state as a table: each notice after a few others, what it
// asks the app to do and the flags it leaves.
#include "shell/desktop.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using shell::Desktop;
using shell::DesktopFlags;
using shell::DesktopNotice;
using shell::DesktopSteps;
using Pause = DesktopSteps::Pause;
namespace n = shell::notice;

// Builds the expected log line, with the four reasons in the order of the arguments. For example,
// paused(true, false, false, false) gives "paused (locked true, screen off false, full-screen game
// false, asleep false)".
std::string paused(bool locked, bool screen_off, bool game, bool asleep) {
  const auto text = [](bool b) { return b ? "true" : "false"; };
  return std::string("paused (locked ") + text(locked) + ", screen off " + text(screen_off) +
         ", full-screen game " + text(game) + ", asleep " + text(asleep) + ")";
}

TEST(Desktop, EachNoticeChangesItsFlagAndSaysWhatToDo) {
  const std::string again = "playing again";
  const std::string in_use = "the desktop is in use: not locked, screen on, awake";
  // One row runs the notices in before on a new desktop, then checks what notice alone brings
  // about. Steps and flags that a row does not name keep their defaults, so an unexpected extra
  // step fails the row too.
  struct Case {
    const char* name;
    std::vector<DesktopNotice> before;  // applied first, a game in front as `game_before` says
    bool game_before = false;
    DesktopNotice notice;
    bool game = false;  // a full-screen game is in front when `notice` asks
    DesktopSteps steps;
    // The default flags describe a desktop that is playing with nothing holding it back, so a row
    // with a reason to pause has to set playing to false as well.
    DesktopFlags flags;
    int asked = 0;  // how often `notice` asks whether a game is in front
  };
  // Pause and resume appear only where playing really changes. Unlocking with the screen still off
  // leaves one reason standing, so it redraws but neither logs nor resumes; waking into a game
  // swaps one reason for another and stays paused. A second launch clears the lock and the missed
  // display notice but not the game: it logs that the desktop is in use, without "playing again".
  // Only waking and a change of foreground ask whether a game is in front; the other rows expect
  // no question, even those that start with a game.
  const Case cases[] = {
      {"lock",
       {},
       false,
       n::SessionLocked{},
       false,
       {.log = {paused(true, false, false, false)}, .pause = Pause::pause},
       {.locked = true, .playing = false}},
      {"unlock",
       {n::SessionLocked{}},
       false,
       n::SessionUnlocked{},
       false,
       {.log = {again}, .pause = Pause::resume, .redraw = true},
       {}},
      {"unlock when not locked", {}, false, n::SessionUnlocked{}, false, {.redraw = true}, {}},
      {"unlock with the screen still off",
       {n::SessionLocked{}, n::DisplayState{false}},
       false,
       n::SessionUnlocked{},
       false,
       {.redraw = true},
       {.screen_off = true, .playing = false}},
      {"unlock while a game holds the front",
       {n::ForegroundChanged{}, n::SessionLocked{}},
       true,
       n::SessionUnlocked{},
       true,
       {.redraw = true},
       {.full_screen_game = true, .playing = false}},
      {"display off",
       {},
       false,
       n::DisplayState{false},
       false,
       {.log = {paused(false, true, false, false)}, .pause = Pause::pause},
       {.screen_off = true, .playing = false}},
      {"display on",
       {n::DisplayState{false}},
       false,
       n::DisplayState{true},
       false,
       {.log = {again}, .pause = Pause::resume, .redraw = true},
       {}},
      {"sleep",
       {},
       false,
       n::Suspend{},
       false,
       {.log = {"the computer goes to sleep", paused(false, false, false, true)},
        .pause = Pause::pause},
       {.asleep = true, .playing = false}},
      {"wake",
       {n::Suspend{}},
       false,
       n::Resume{},
       false,
       {.log = {"the computer woke up", again},
        .register_again = true,
        .show = true,
        .keep_on_screen = true,
        .pause = Pause::resume,
        .redraw = true},
       {},
       1},
      {"wake into a game",
       {n::Suspend{}},
       false,
       n::Resume{},
       true,
       {.log = {"the computer woke up"},
        .register_again = true,
        .show = true,
        .keep_on_screen = true,
        .redraw = true},
       {.full_screen_game = true, .playing = false},
       1},
      {"display change",
       {},
       false,
       n::DisplayChange{},
       false,
       {.keep_on_screen = true, .redraw = true},
       {}},
      {"a game comes to the front",
       {},
       false,
       n::ForegroundChanged{},
       true,
       {.log = {paused(false, false, true, false)}, .raise = true, .pause = Pause::pause},
       {.full_screen_game = true, .playing = false},
       1},
      {"the game leaves the front",
       {n::ForegroundChanged{}},
       true,
       n::ForegroundChanged{},
       false,
       {.log = {again}, .raise = true, .pause = Pause::resume},
       {},
       1},
      {"another application in front",
       {},
       false,
       n::ForegroundChanged{},
       false,
       {.raise = true},
       {},
       1},
      {"a second launch",
       {},
       false,
       n::LaunchedAgain{},
       false,
       {.show = true, .keep_on_screen = true, .redraw = true},
       {}},
      {"a second launch with the display-on notice missed",
       {n::DisplayState{false}},
       false,
       n::LaunchedAgain{},
       false,
       {.log = {in_use, again},
        .show = true,
        .keep_on_screen = true,
        .pause = Pause::resume,
        .redraw = true},
       {}},
      {"a second launch clears no game",
       {n::ForegroundChanged{}, n::SessionLocked{}},
       true,
       n::LaunchedAgain{},
       true,
       {.log = {in_use}, .show = true, .keep_on_screen = true, .redraw = true},
       {.full_screen_game = true, .playing = false}},
      {"the taskbar back",
       {n::SessionLocked{}},
       false,
       n::TaskbarCreated{},
       false,
       {},
       {.locked = true, .playing = false}},
      {"a DPI change", {}, false, n::DpiChanged{144, {}}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    // The steps these notices return are dropped; they serve only to bring the desktop into the
    // starting state. Their own answer about the game is needed because it can differ from the one
    // given later, as when a game leaves the front.
    for (const DesktopNotice& notice : c.before)
      desktop.apply(notice, [&] { return c.game_before; });
    // Counting starts after the earlier notices, so their questions are not included.
    int asked = 0;
    // The question is passed as a callable, not as a ready answer, which lets the test see whether
    // and how often it is asked.
    const DesktopSteps steps = desktop.apply(c.notice, [&] {
      ++asked;
      return c.game;
    });
    // Comparing the log by itself first makes a failure show the lines that differ; their order
    // counts, as in sleep, where the cause comes before the pause.
    EXPECT_EQ(steps.log, c.steps.log);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(desktop.flags(), c.flags);
    // The accessor and the flag must agree, so both are held to the same expected value.
    EXPECT_EQ(desktop.playing(), c.flags.playing);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(Desktop, PointerMovementProvesTheUserIsThereOnlyWhenSomethingWasMissed) {
  Desktop desktop;
  EXPECT_EQ(desktop.in_use(), DesktopSteps{}) << "nothing to make good";

  // Three reasons to pause are piled up, with no game in front, so that one sign of use has to
  // clear them all together.
  desktop.apply(n::SessionLocked{}, [] { return false; });
  desktop.apply(n::DisplayState{false}, [] { return false; });
  desktop.apply(n::Suspend{}, [] { return false; });
  // The result has one resume and one redraw, not one for each cleared reason. Unlike a second
  // launch, it asks neither to show the window nor to keep it on screen.
  EXPECT_EQ(
      desktop.in_use(),
      (DesktopSteps{.log = {"the desktop is in use: not locked, screen on, awake", "playing again"},
                    .pause = Pause::resume,
                    .redraw = true}));
  EXPECT_EQ(desktop.flags(), DesktopFlags{});
  // Pointer movement comes often, so a repeated call must return empty steps; otherwise it would
  // log and redraw again and again.
  EXPECT_EQ(desktop.in_use(), DesktopSteps{}) << "once made good, nothing more";
}

}  // namespace
