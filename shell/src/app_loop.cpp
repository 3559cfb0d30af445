// The tick's steps with the app state as their host (tick.hpp), and the
// controller's events that follow each step that fed it.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/app.hpp"
#include "shell/log.hpp"

namespace shell {

namespace {

std::string number_text(double value) {
  return json::format_number(value);
}

// One report as the debug log shows it.
std::string report_text(const player::PlayerReport& report) {
  // The last branch takes every type not named above and needs its `code` and `detail` fields;
  // another report type without them would not compile.
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, player::ClipShown>) {
          // An unset `moves` is shown like false.
          const char* moves = r.moves.value_or(false) ? ", moves" : "";
          return "clip shown " + r.name + " (speed " + number_text(r.speed) + moves + ")";
        } else if constexpr (std::is_same_v<R, player::ClipMovement>) {
          return "clip movement " + r.name + " (speed " + number_text(r.speed) + ", " +
                 number_text(r.scaled_duration) + " ms)";
        } else if constexpr (std::is_same_v<R, player::PoseShown>) {
          return "pose shown " + r.name;
        } else if constexpr (std::is_same_v<R, player::EngineNotice>) {
          return "engine notice " + r.text + " (" + (r.flag ? "true" : "false") + ")";
        } else {
          return "error " + r.code + ": " + r.detail;
        }
      },
      report);
}

}  // namespace

// The time is stored first because player_reports() and drain_controller_events() take none and
// read now_. The qualified name is needed, as the member tick() hides the free function.
double AppState::tick(double now) {
  now_ = now;
  return shell::tick(now, *this, links_.notices, links_.rescue);
}

void AppState::updater_step(double now) {
  if (updater_) updater_->step(now, links_.commands);
}

// Needs a player unless player_closed_ is set. The result tells whether the player has something
// new to draw.
bool AppState::player_frame(double /*now*/) {
  if (player_closed_) return false;
  // The flag is set on the first frame, so the start and the preparing of the first clip happen
  // only once, before the first pump.
  if (!shell_started_) {
    shell_started_ = true;
    player_->mark_shell_started();
    player_->prepare_first_clip();
  }
  player_->pump();
  player_->advance_slots();
  player_->refresh_step();
  return player_->take_redraw();
}

bool AppState::take_redraw() {
  // Reads and clears in one step, so one request gives one redraw.
  return std::exchange(redraw_, false);
}

// Without a player the host is given a null picture. A failed draw is logged and the loop goes on.
void AppState::draw() {
  const media::FrameBuffer* picture = player_ ? player_->picture() : nullptr;
  if (auto drawn = host_.present(picture); !drawn) log("app", "draw: " + drawn.error());
}

// Reports are taken from the player even when there is no controller to hear them. Events the
// controller raises in answer wait until drain_controller_events() runs.
void AppState::player_reports() {
  if (!player_) return;
  for (const player::PlayerReport& report : player_->take_reports()) {
    if (log_reports_) log("app", report_text(report));
    if (controller_) controller_->on_report(report, now_);
  }
}

std::optional<double> AppState::controller_due() const {
  if (!controller_) return std::nullopt;
  return controller_->next_due();
}

bool AppState::battery_saver() {
  return host_.battery_saver();
}

void AppState::controller_tick(double now, bool quiet) {
  // The port exists whenever the controller does: attach_player() makes it first and quit() resets
  // it last of the two.
  if (controller_) controller_->tick(now, quiet, *player_port_);
}

// pace_of() replaces the whole value, so the two flags are filled in after it. A missing or closed
// player leaves the defaults.
PlayerPace AppState::player_pace() const {
  PlayerPace pace;
  if (player_ && !player_closed_) pace = pace_of(*player_, shell_started_);
  pace.closed = player_closed_;
  pace.shell_started = shell_started_;
  return pace;
}

void AppState::controller_events() {
  drain_controller_events();
}

void AppState::analytics_step(double now) {
  if (analytics_) analytics_->usage_heartbeat(now);
}

// The heartbeat's due time is given only while analytics is enabled; it would otherwise stay in
// the past, since nothing advances it on its own.
LaterTimers AppState::later_timers() const {
  LaterTimers timers;
  if (analytics_ && analytics_->enabled()) {
    timers.usage_heartbeat_due = analytics_->next_usage_heartbeat();
  }
  if (updater_) timers.updater_due = updater_->next_due();
  return timers;
}

// The two played flags are handled before the analytics check, so they are remembered with
// analytics off as well. Everything else is only reported, and is skipped without analytics.
void AppState::drain_controller_events() {
  if (!controller_) return;
  namespace ev = controller_event;
  bool write = false;
  for (const ControllerEvent& event : controller_->drain_events()) {
    if (std::holds_alternative<ev::IntroPlayed>(event)) {
      settings_.intro_played = true;
      write = true;
    } else if (std::holds_alternative<ev::FirstCarryPlayed>(event)) {
      settings_.first_carry_played = true;
      write = true;
    } else if (!analytics_) {
      continue;
    } else if (std::holds_alternative<ev::Ready>(event)) {
      analytics_->track_ready(now_);
    } else if (const auto* interaction = std::get_if<ev::Interaction>(&event)) {
      analytics_->track_interaction(interaction->name, interaction->seconds);
    } else if (const auto* done = std::get_if<ev::ActionDone>(&event)) {
      analytics_->track_action_done(done->action);
    } else if (const auto* failure = std::get_if<ev::Failure>(&event)) {
      analytics_->track_failure(failure->code, failure->detail);
    }
  }
  // One write covers all flags set in this round.
  if (write) save_settings();
}

}  // namespace shell
