/*
 * Decides what the character does and when. Hovers, holds, player reports and due times come in;
 * engine inputs go out to the player, and events queue up until drain_events takes them. next_due
 * tells when tick has something to run, be it a timer or an idle attempt. At most one action is
 * current, and generation_ rises at each start and end so that a late timeout can be told from a
 * valid one. The idle due time is cleared when an action starts or the pointer takes hold, and
 * drawn anew afterwards.
 */
#include "shell/controller.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

namespace {

constexpr std::string_view action_prefix = "action::";

// `name` is `tail` behind a namespace: "x::tail".
bool names_in_namespace(std::string_view name, std::string_view tail) {
  // The size test comes first because it keeps the unsigned subtraction from wrapping. For
  // "x::wave" and "wave", 7 >= 6 holds and the two characters at index 1 are "::"; "xwave" is too
  // short and fails.
  return name.size() >= tail.size() + 2 && name.ends_with(tail) &&
         name.substr(name.size() - tail.size() - 2, 2) == "::";
}

// Whether a notice of a trigger done speaks of `action`.
bool notice_names(std::string_view text, std::string_view action) {
  // Either side may be the longer one: "action::wave" and "wave" match both ways round.
  return text == action || names_in_namespace(text, action) || names_in_namespace(action, text);
}

// IEEE 754 totalOrder as an integer key: -NaN < -inf < ... < -0 < +0 < ... <
// +inf < +NaN, so that a NaN due time never hides a real one.
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  // For a negative number all bits but the sign are flipped, so that a larger magnitude sorts
  // lower. -0.0 becomes -1, just below the 0 of +0.0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

// Names keep their prefix, as they are fired and compared in that form. Actions with no such input
// are skipped, and capabilities without an "actions" object give an empty list.
std::vector<std::string> action_inputs(const json::Value& capabilities) {
  std::vector<std::string> names;
  const json::Value* actions = capabilities.find("actions");
  if (actions == nullptr || !actions->is_object()) return names;
  for (const json::Member& member : actions->members()) {
    const json::Value* input = member.second.find("input");
    if (input != nullptr && input->is_string() && input->as_string().starts_with(action_prefix)) {
      names.push_back(input->as_string());
    }
  }
  return names;
}

// Repairs what it can and refuses the rest: {-5, 3} becomes 0 to 3, {10, 4} and {10, NaN} become
// 10 to 10, while {0, 0} is refused because an idle action would be due again at once.
std::expected<IdleRange, std::string> idle_range(std::span<const double> idle_every_seconds) {
  if (idle_every_seconds.size() != 2) {
    return std::unexpected("idleEverySeconds holds " + std::to_string(idle_every_seconds.size()) +
                           " numbers, not 2");
  }
  const double first = idle_every_seconds[0];
  const double second = idle_every_seconds[1];
  if (std::isnan(first)) return std::unexpected("idleEverySeconds starts with no number");
  const double min = std::max(0.0, first);
  const double max = std::isnan(second) ? min : std::max(min, second);
  if (!(max > 0)) return std::unexpected("idleEverySeconds allows no time between them");
  return IdleRange{min, max};
}

Controller::Controller(ControllerConfig config, double now, std::uint64_t seed)
    : config_(std::move(config)), random_(seed), hover_start_(now), hold_start_(now) {
  rearm_idle(now);
}

// A repeated state is ignored, which keeps the start time of the visit and gives one Interaction
// for each.
void Controller::hover(bool on, double now, PlayerPort& player) {
  if (on == hovered_) return;
  hovered_ = on;
  poke_active_ = false;
  if (on) {
    hover_start_ = now;
    player.input(engine::SetInput{hover_input, true, false});
    idle_due_.reset();
  } else {
    events_.emplace_back(controller_event::Interaction{"hover", now - hover_start_});
    player.input(engine::SetInput{hover_input, false, false});
    rearm_idle(now);
  }
}

// Unlike hover, a repeated call is not ignored: a second "on" starts the time anew, and an "off"
// without a hold sends the input but records no grab.
void Controller::hold(bool on, double now, PlayerPort& player) {
  const bool was = held_;
  if (on) {
    hold_start_ = now;
    held_ = true;
    player.input(engine::SetInput{held_input, true, true});
    idle_due_.reset();
  } else {
    if (was) events_.emplace_back(controller_event::Interaction{"grab", now - hold_start_});
    held_ = false;
    player.input(engine::SetInput{held_input, false, false});
    rearm_idle(now);
  }
  // Must come after rearm_idle, since start_action clears the due time just set. The flag is set
  // first, so only the first real release plays it.
  if (was && !on && config_.first_carry && !config_.first_carry_played) {
    config_.first_carry_played = true;
    events_.emplace_back(controller_event::FirstCarryPlayed{});
    start_action(*config_.first_carry, now, player);
  }
}

// nullopt means that neither a timer nor an idle attempt is pending.
std::optional<double> Controller::next_due() const {
  std::optional<double> earliest = idle_due_;
  for (const Timer& timer : timers_) {
    if (!earliest || total_order_key(timer.due) < total_order_key(*earliest)) earliest = timer.due;
  }
  return earliest;
}

void Controller::tick(double now, bool quiet, PlayerPort& player) {
  // One idle attempt per call: a range too small to move `now` on would
  // otherwise come due again for ever.
  bool idle_tried = false;
  for (;;) {
    // Searched afresh each round, because running a timer can add others or move the idle time.
    // The strict comparison lets the earlier entry win among equal due times.
    std::optional<std::size_t> due_timer;
    for (std::size_t i = 0; i < timers_.size(); ++i) {
      if (timers_[i].due <= now && (!due_timer || timers_[i].due < timers_[*due_timer].due)) {
        due_timer = i;
      }
    }
    const bool idle_ready = !idle_tried && idle_due_ && *idle_due_ <= now;
    if (!due_timer && !idle_ready) return;
    // At equal times the timer goes first. A timer may start an action, and that clears the idle
    // attempt.
    if (idle_ready && (!due_timer || *idle_due_ < timers_[*due_timer].due)) {
      idle_tried = true;
      idle_attempt(now, quiet, player);
      continue;
    }
    // Copied before the erase, as run_timer may add to timers_ and a reference into it would not
    // survive.
    const Timer timer = timers_[*due_timer];
    timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(*due_timer));
    run_timer(timer, now, player);
  }
}

void Controller::run_timer(const Timer& timer, double now, PlayerPort& player) {
  switch (timer.kind) {
    case TimerKind::timeout:
      // An action that ended or was replaced has raised generation_, so its leftover timeout must
      // not end the action that runs now.
      if (timer.generation == generation_) end_action(now);
      break;
    case TimerKind::intro:
      play_intro(now, player);
      break;
    case TimerKind::poke:
      // The pointer already on the character needs no pretended hover, and
      // the intro, when it is still to come, says hello instead.
      if (hovered_ || held_ || play_intro(now, player)) break;
      poke_active_ = true;
      player.input(engine::SetInput{hover_input, true, false});
      add_timer(now + poke_length, TimerKind::poke_end);
      break;
    case TimerKind::poke_end:
      // hover() clears poke_active_, so a real pointer that came or went during the poke keeps its
      // own state.
      if (poke_active_) {
        poke_active_ = false;
        player.input(engine::SetInput{hover_input, hovered_, false});
      }
      break;
    case TimerKind::intro_retry:
      // Goes straight to start_action, because play_intro refuses while intro_running_ is set.
      if (intro_running_ && config_.intro) start_action(*config_.intro, now, player);
      break;
  }
}

void Controller::idle_attempt(double now, bool quiet, PlayerPort& player) {
  idle_due_.reset();
  if (!current_action_ && !hovered_ && !held_ && !quiet) {
    std::vector<std::string> candidates = player.actions();
    // Sorting makes the choice depend on the random number and the set of names, not on the order
    // the player lists them in.
    std::ranges::sort(candidates);
    if (config_.intro) std::erase(candidates, *config_.intro);
    const bool another = std::ranges::any_of(
        candidates, [&](const std::string& name) { return name != last_action_; });
    // The last action is left out only if something else remains: {a, b} after a gives b, but {a}
    // after a gives a again.
    if (another && last_action_) std::erase(candidates, *last_action_);
    if (!candidates.empty()) {
      const auto count = static_cast<double>(candidates.size());
      // With 3 candidates, 0.5 gives index 1. The min keeps the index in range should the product
      // reach the count.
      const auto index = std::min(static_cast<std::size_t>(std::floor(count * random_.unit())),
                                  candidates.size() - 1);
      start_action(candidates[index], now, player);
      return;  // the idle timer waits for the action's end
    }
  }
  rearm_idle(now);
}

void Controller::on_report(const player::PlayerReport& report, double now) {
  if (const auto* shown = std::get_if<player::ClipShown>(&report)) {
    // The intro counts as played when its clip is shown, not when its trigger is fired, so an
    // intro that never appeared is not recorded.
    if (intro_running_ && shown->name == "intro") {
      intro_running_ = false;
      config_.intro_played = true;
      events_.emplace_back(controller_event::IntroPlayed{});
    }
    if (!first_show_seen_) {
      first_show_seen_ = true;
      events_.emplace_back(controller_event::Ready{});
      // After an installed launch the poke timer is enough, as it tries the intro itself before it
      // pretends a hover.
      if (config_.installed_launch) {
        add_timer(now + poke_delay, TimerKind::poke);
      } else if (config_.intro) {
        add_timer(now + intro_delay, TimerKind::intro);
      }
    }
  } else if (const auto* notice = std::get_if<player::EngineNotice>(&report)) {
    if (current_action_ && notice_names(notice->text, *current_action_)) {
      // A notice without the flag still ends the action but reports no ActionDone. The event is
      // built first because end_action clears the name.
      if (notice->flag) events_.emplace_back(controller_event::ActionDone{*current_action_});
      end_action(now);
    }
  } else if (const auto* error = std::get_if<player::Error>(&report)) {
    // The retry is only planned here; the failure is still reported below.
    if (intro_running_ && error->code == "clip_timeout" && error->detail == "intro" &&
        intro_attempts_ < intro_retries) {
      ++intro_attempts_;
      add_timer(now + intro_retry_delay, TimerKind::intro_retry);
    }
    std::optional<std::string> detail;
    if (!error->detail.empty()) detail = error->detail;
    events_.emplace_back(controller_event::Failure{error->code, std::move(detail)});
  }
}

// Without a current action nothing happens, so a stray call does not push the idle time back.
void Controller::end_action(double now) {
  if (!current_action_) return;
  current_action_.reset();
  ++generation_;
  rearm_idle(now);
}

std::vector<ControllerEvent> Controller::drain_events() {
  return std::exchange(events_, {});
}

void Controller::rearm_idle(double now) {
  idle_due_.reset();
  if (config_.idle) {
    // A range of 10 to 30 and a random 0.25 give a due time 15 seconds on.
    idle_due_ = now + config_.idle->min + (config_.idle->max - config_.idle->min) * random_.unit();
  }
}

// Replaces an action still running without an event for it. The timeout ends the action if no
// notice of its end arrives.
void Controller::start_action(const std::string& name, double now, PlayerPort& player) {
  idle_due_.reset();
  ++generation_;
  current_action_ = name;
  last_action_ = name;
  player.input(engine::FireTrigger{name, false});
  add_timer(now + action_timeout, TimerKind::timeout);
}

// Returns whether the intro was started, which the poke uses to decide if it is still needed.
bool Controller::play_intro(double now, PlayerPort& player) {
  if (!config_.intro || intro_running_ || config_.intro_played) return false;
  intro_running_ = true;
  start_action(*config_.intro, now, player);
  return true;
}

}  // namespace shell
