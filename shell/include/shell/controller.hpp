// The pointer controller: turns hovering and carrying into inputs of the
// behaviour engine, and gives the character a life of its own: an idle action
// now and then, the intro once per installation, the first-carry action once.
//
// Plain logic over a clock value: every operation takes `now` (seconds of the
// shell clock) and reaches the engine only through the player's `input`
// (`SetInput` and `FireTrigger`). What the app must act on (settings to save,
// analytics to send) comes out as `ControllerEvent`s that the caller drains.
//
// Actions: a fired action stays current until the engine reports its trigger
// done or 60 s pass; while one is current, and while the character is
// hovered, held or the desktop quiet, idle attempts only re-arm the idle
// timer. Idle actions are picked at random from the player's actions, never
// the intro, and not the last action again while another one exists.
//
// The intro comes 1.5 s after the first picture of the run, 2.5 s after it
// on an installer launch, and is tried again (up to 6 times, 8 s apart)
// while its clip times out. Once it has been seen, an installer launch gives
// 6 s of pretended hover instead, unless the pointer is on the character.
//
// Times: timers fire in due order; an idle attempt due strictly earlier than
// a timer goes first, and `tick` makes at most one idle attempt per call. A
// NaN time never fires.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "engine/commands.hpp"
#include "player/report.hpp"
#include "shell/idle_range.hpp"
#include "shell/xorshift.hpp"

namespace shell {

// What the controller needs of the player: the port it drives. The app
// implements it over player::Player (its PlayerAdapter); tests with fakes.
class PlayerPort {
 public:
  virtual ~PlayerPort() = default;
  // Hands an engine command to the player, which queues or holds it.
  virtual void input(engine::Command command) = 0;
  // The action inputs of the current delivery (`action_inputs` of its
  // capabilities), in any order; read at every idle attempt, so a new
  // delivery's actions count at once.
  virtual std::vector<std::string> actions() const = 0;
};

// Of the capabilities' "actions" object: each member that is an object and
// has an "input" string beginning with "action::", in document order.
// Anything else gives nothing.
std::vector<std::string> action_inputs(const json::Value& capabilities);

struct ControllerConfig {
  std::optional<IdleRange> idle;
  std::optional<std::string> first_carry;  // action input name
  std::optional<std::string> intro;        // action input name
  bool installed_launch = false;           // started by the installer
  bool intro_played = false;               // from the settings
  bool first_carry_played = false;         // from the settings
};

inline constexpr const char* hover_input = "behavior::pointerHover";
inline constexpr const char* held_input = "behavior::heldContact";

namespace controller_event {
// The first ClipShown of the run.
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
// A hover ("hover") or a carry ("grab") ended after `seconds`.
struct Interaction {
  std::string name;
  double seconds = 0;
  friend bool operator==(const Interaction&, const Interaction&) = default;
};
// The engine reported the fired action done and used.
struct ActionDone {
  std::string action;
  friend bool operator==(const ActionDone&, const ActionDone&) = default;
};
// Every Error report of the player; an empty detail is none.
struct Failure {
  std::string code;
  std::optional<std::string> detail;
  friend bool operator==(const Failure&, const Failure&) = default;
};
// The intro clip was shown: the settings' introPlayed.
struct IntroPlayed {
  friend bool operator==(const IntroPlayed&, const IntroPlayed&) = default;
};
// The first carry fired its action: the settings' firstCarryPlayed.
struct FirstCarryPlayed {
  friend bool operator==(const FirstCarryPlayed&, const FirstCarryPlayed&) = default;
};
}  // namespace controller_event

using ControllerEvent =
    std::variant<controller_event::Ready, controller_event::Interaction,
                 controller_event::ActionDone, controller_event::Failure,
                 controller_event::IntroPlayed, controller_event::FirstCarryPlayed>;

class Controller {
 public:
  // Seconds a fired action may stay current without the engine's word.
  static constexpr double action_timeout = 60;
  static constexpr double intro_delay = 1.5;  // after the first picture
  static constexpr double poke_delay = 2.5;   // after the first picture of an installer launch
  static constexpr double poke_length = 6;
  static constexpr double intro_retry_delay = 8;
  static constexpr std::uint32_t intro_retries = 6;

  // The first idle attempt is drawn here, from `seed` (system_seed() outside
  // tests; not 0).
  Controller(ControllerConfig config, double now, std::uint64_t seed);

  // The pointer came onto (on) or left the character. Repeats do nothing.
  void hover(bool on, double now, PlayerPort& player);
  // A carry began (on) or ended. The end of the first carry of the
  // installation fires the first-carry action.
  void hold(bool on, double now, PlayerPort& player);

  // The earliest timer or idle attempt (NaN after every number).
  std::optional<double> next_due() const;
  // Runs what is due by `now`. `quiet`: paused, or the battery saver is on;
  // no idle action starts then.
  void tick(double now, bool quiet, PlayerPort& player);

  // The player's reports, each as it comes: the first picture, the intro
  // shown, actions done, errors.
  void on_report(const player::PlayerReport& report, double now);

  // The current action is over: idle actions may come again.
  void end_action(double now);

  // The events since the last drain, oldest first.
  std::vector<ControllerEvent> drain_events();

  // The settings' facts as they stand now (also told by the events).
  bool intro_played() const { return config_.intro_played; }
  bool first_carry_played() const { return config_.first_carry_played; }

  bool hovered() const { return hovered_; }
  bool held() const { return held_; }
  const std::optional<std::string>& current_action() const { return current_action_; }

 private:
  enum class TimerKind : std::uint8_t { timeout, intro, poke, poke_end, intro_retry };
  struct Timer {
    double due = 0;
    TimerKind kind = TimerKind::timeout;
    std::uint64_t generation = 0;  // Timeout only
  };

  void rearm_idle(double now);
  void start_action(const std::string& name, double now, PlayerPort& player);
  bool play_intro(double now, PlayerPort& player);
  void run_timer(const Timer& timer, double now, PlayerPort& player);
  void idle_attempt(double now, bool quiet, PlayerPort& player);
  void add_timer(double due, TimerKind kind) { timers_.push_back({due, kind, generation_}); }

  ControllerConfig config_;
  std::optional<double> idle_due_;
  std::vector<Timer> timers_;
  std::vector<ControllerEvent> events_;
  std::optional<std::string> current_action_;
  std::optional<std::string> last_action_;
  XorShift64Star random_;
  std::uint64_t generation_ = 0;
  double hover_start_;
  double hold_start_;
  std::uint32_t intro_attempts_ = 0;
  bool hovered_ = false;
  bool held_ = false;
  bool poke_active_ = false;
  bool first_show_seen_ = false;
  bool intro_running_ = false;
};

}  // namespace shell
