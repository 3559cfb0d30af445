// A player that records the controller's commands as short lines, and the
// controller's events as text.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/commands.hpp"
#include "shell/controller.hpp"

namespace test {

using Lines = std::vector<std::string>;

// "hover on", "held on!" (with interrupt), "fire action::wave".
inline std::string describe(const engine::Command& command) {
  if (const auto* set = std::get_if<engine::SetInput>(&command)) {
    std::string name = set->name;
    if (name == shell::hover_input) name = "hover";
    if (name == shell::held_input) name = "held";
    // The value can hold something other than a bool. Such a command reads "number", so it cannot
    // pass for an on or off.
    const bool* on = std::get_if<bool>(&set->value);
    std::string line = name + (on == nullptr ? " number" : *on ? " on" : " off");
    return set->interrupt ? line + "!" : line;
  }
  if (const auto* fire = std::get_if<engine::FireTrigger>(&command)) {
    return "fire " + fire->name + (fire->interrupt ? "!" : "");
  }
  // A command of another kind still leaves a line, so a test expecting none fails instead of
  // missing it.
  return "other";
}

inline std::string describe(const shell::ControllerEvent& event) {
  namespace ev = shell::controller_event;
  if (const auto* i = std::get_if<ev::Interaction>(&event)) {
    // std::to_string writes six decimals, hence expected lines such as "interaction hover
    // 0.500000".
    return "interaction " + i->name + " " + std::to_string(i->seconds);
  }
  if (const auto* a = std::get_if<ev::ActionDone>(&event)) return "done " + a->action;
  if (const auto* f = std::get_if<ev::Failure>(&event)) {
    return "failure " + f->code + " " + f->detail.value_or("-");
  }
  if (std::holds_alternative<ev::Ready>(event)) return "ready";
  if (std::holds_alternative<ev::IntroPlayed>(event)) return "intro played";
  // Whatever is left counts as the first carry, so a new kind of event needs its own branch above.
  return "first carry played";
}

// It only records: commands have no effect and nothing is reported back. Tests play the engine's
// part through Controller::on_report.
class FakePlayer : public shell::PlayerPort {
 public:
  void input(engine::Command command) override { commands_.push_back(describe(command)); }
  std::vector<std::string> actions() const override { return offered; }

  // The commands since the last call.
  Lines take() { return std::exchange(commands_, {}); }

  // Set directly by a test. Left empty, idle attempts find nothing to fire.
  std::vector<std::string> offered;

 private:
  Lines commands_;
};

// Draining empties the controller's queue, so tests also call this to discard earlier events.
inline Lines events_of(shell::Controller& controller) {
  Lines lines;
  for (const shell::ControllerEvent& event : controller.drain_events()) {
    lines.push_back(describe(event));
  }
  return lines;
}

}  // namespace test
