// Desktop awareness: whether anyone is there to watch. The flags that the
// desktop's notices set (the session locked, the console display off, a
// full-screen game in front, the computer asleep) and whether the character
// plays, which it does only while none of them holds. `apply` takes one
// notice and says what the app is to carry out; the app state owns one
// Desktop, carries out the steps (log lines, window calls, the player's
// pause, redraws) and leaves the flags to it.
//
// Threads: the main thread, like the app state that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/loop_queues.hpp"

namespace shell {

struct DesktopFlags {
  bool locked = false;
  bool screen_off = false;
  bool full_screen_game = false;
  bool asleep = false;
  bool playing = true;  // none of the four holds
  friend bool operator==(const DesktopFlags&, const DesktopFlags&) = default;
};

// What the app does for a notice, in the order of the members. The window
// steps stand whether or not there is a window or a player; the app carries
// out only those it can (no raise, show, redraw or pause without a player).
struct DesktopSteps {
  enum class Pause : std::uint8_t { none, pause, resume };

  std::vector<std::string> log{};  // lines for the debug log in the "app" area
  bool register_again = false;     // register for the console display's notices anew
  bool show = false;               // show the window without activating it, then raise it
  bool raise = false;              // raise it to the top of the topmost band
  bool keep_on_screen = false;     // bring it back onto a monitor when it fell off
  Pause pause = Pause::none;       // the player's quiet pause changes
  bool redraw = false;             // draw the picture again
  friend bool operator==(const DesktopSteps&, const DesktopSteps&) = default;
};

class Desktop {
 public:
  // Asks the system whether a full-screen Direct3D application is in front
  // (failures count as no); only waking and a foreground change ask.
  using FullScreenQuery = std::function<bool()>;

  // One notice. TaskbarCreated and DpiChanged are not the desktop's state:
  // nothing to do here.
  DesktopSteps apply(const DesktopNotice& notice, const FullScreenQuery& full_screen_game);
  // The pointer moved over the character (or a second launch): the user is
  // there, so a missed unlock, display-on or wake notice is made good. A
  // full-screen game is not cleared this way.
  DesktopSteps in_use();

  const DesktopFlags& flags() const { return flags_; }
  bool playing() const { return flags_.playing; }

 private:
  // Plays exactly while none of the four holds; a change is logged and
  // becomes the pause step.
  void pause_check(DesktopSteps& steps);

  DesktopFlags flags_;
};

}  // namespace shell
