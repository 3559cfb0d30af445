#include "shell/app.hpp"

#include <chrono>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/log.hpp"
#include "shell/xorshift.hpp"

namespace shell {

namespace {

// WTS session-change codes.
constexpr std::uint32_t console_connect = 1;
constexpr std::uint32_t console_disconnect = 2;
constexpr std::uint32_t session_lock = 7;
constexpr std::uint32_t session_unlock = 8;

const char* yes_no(bool value) {
  return value ? "true" : "false";
}

std::string number_text(double value) {
  return json::format_number(value);
}

// One report as the debug log shows it.
std::string report_text(const player::PlayerReport& report) {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, player::ClipShown>) {
          const char* moves = r.moves.value_or(false) ? ", moves" : "";
          return "clip shown " + r.name + " (speed " + number_text(r.speed) + moves + ")";
        } else if constexpr (std::is_same_v<R, player::ClipMovement>) {
          return "clip movement " + r.name + " (speed " + number_text(r.speed) + ", " +
                 number_text(r.scaled_duration) + " ms)";
        } else if constexpr (std::is_same_v<R, player::PoseShown>) {
          return "pose shown " + r.name;
        } else if constexpr (std::is_same_v<R, player::EngineNotice>) {
          return "engine notice " + r.text + " (" + yes_no(r.flag) + ")";
        } else {
          return "error " + r.code + ": " + r.detail;
        }
      },
      report);
}

}  // namespace

// The player as the controller reaches it.
class AppState::PlayerControls : public ControllerPlayer {
 public:
  explicit PlayerControls(player::Player& player) : player_(player) {}
  void input(engine::Command command) override { player_.input(command); }
  std::vector<std::string> actions() const override {
    const json::Value* capabilities = player_.capabilities();
    return capabilities == nullptr ? std::vector<std::string>{} : action_inputs(*capabilities);
  }

 private:
  player::Player& player_;
};

AppState::AppState(AppConfig config, AppHost& host, std::unique_ptr<Analytics> analytics,
                   std::unique_ptr<AppUpdater> updater, AppLinks links)
    : host_(host),
      links_(links),
      character_(std::move(config.character)),
      settings_(std::move(config.settings)),
      settings_path_(std::move(config.settings_path)),
      settings_unreadable_(config.settings_unreadable),
      executable_path_(std::move(config.executable_path)),
      installed_launch_(config.installed_launch),
      log_reports_(config.log_reports),
      controller_seed_(config.controller_seed),
      analytics_(std::move(analytics)),
      updater_(std::move(updater)) {}

AppState::~AppState() = default;

// --- Start ---------------------------------------------------------------------

Placement AppState::placement() {
  const std::vector<Monitor> monitors = host_.monitors();
  return place_window(monitors, character_.size, installed_launch_, settings_.position);
}

void AppState::window_created(const Placement& placement) {
  window_ = true;
  scale_ = placement.scale;
  if (placement.remember) remember_position();
}

void AppState::attach_player(std::unique_ptr<player::Player> player, double now) {
  if (!player) std::abort();  // start-up opens a player or attaches none
  now_ = now;
  player_ = std::move(player);
  player_closed_ = false;
  // On the desktop she always plays, whatever the delivery's autoPlay says.
  player_->fix_autoplay(true);
  player_->set_sound(sound_on());
  if (!desktop_.playing) {
    player_->set_paused_quiet(true);
    player_->update_pause();
  }
  controls_ = std::make_unique<PlayerControls>(*player_);
  ControllerConfig config;
  if (const auto idle = idle_range(character_)) {
    config.idle = *idle;
  } else {
    log("app", "idle actions are off: " + idle.error());
  }
  config.first_carry = character_.first_carry;
  config.intro = character_.intro;
  config.installed_launch = installed_launch_;
  config.intro_played = settings_.intro_played;
  config.first_carry_played = settings_.first_carry_played;
  controller_.emplace(std::move(config), now, controller_seed_.value_or(system_seed()));
  show();
}

// --- The loop --------------------------------------------------------------------

double AppState::tick(double now) {
  now_ = now;
  return shell::tick(now, *this, links_.notices, links_.rescue);
}

void AppState::updater_step(double now) {
  if (updater_) updater_->step(now, links_.commands);
}

bool AppState::player_frame(double /*now*/) {
  if (player_closed_) return false;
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
  return std::exchange(redraw_, false);
}

void AppState::draw() {
  const media::FrameBuffer* picture = player_ ? player_->picture() : nullptr;
  if (auto drawn = host_.present(picture); !drawn) log("app", "draw: " + drawn.error());
}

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
  if (controller_) controller_->tick(now, quiet, *controls_);
}

PlayerPace AppState::player_pace() const {
  PlayerPace pace;
  pace.closed = player_closed_;
  pace.shell_started = shell_started_;
  if (player_ && !player_closed_) {
    pace.has_current_slot = player_->current_slot().has_value();
    // The player does not tell its file requests apart; a slot waiting for
    // its clip and sounds being loaded are what it waits for.
    pace.files_outstanding = player_->waiting_for_files();
  }
  return pace;
}

void AppState::controller_events() {
  drain_controller_events();
}

void AppState::analytics_step(double now) {
  if (analytics_) analytics_->usage_heartbeat(now);
}

LaterTimers AppState::later_timers() const {
  LaterTimers timers;
  if (analytics_ && analytics_->enabled()) {
    timers.usage_heartbeat_due = analytics_->next_usage_heartbeat();
  }
  if (updater_) timers.updater_due = updater_->next_due();
  return timers;
}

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
  if (write) save_settings();
}

// --- Pointer -----------------------------------------------------------------------

PointerTarget AppState::pointer_target() {
  if (!controller_ || !controls_) std::abort();  // only asked with a player
  return {*controller_, *controls_, *this};
}

bool AppState::press(ScreenPoint at, ScreenPoint window_origin) {
  if (!player_ || !controller_) return false;
  pointer_.press(at, window_origin);
  return true;
}

void AppState::move(ScreenPoint cursor, double now) {
  now_ = now;
  desktop_in_use();
  if (player_ && controller_) pointer_.move(cursor, scale_, now, pointer_target());
  drain_controller_events();
}

void AppState::release(double now) {
  now_ = now;
  if (controller_) pointer_.release(now, pointer_target());
  drain_controller_events();
}

void AppState::left(double now) {
  now_ = now;
  if (controller_) pointer_.left(now, pointer_target());
  drain_controller_events();
}

void AppState::track_leave() {
  host_.track_leave();
}

void AppState::move_to(ScreenPoint origin) {
  host_.move_window({origin.x, origin.y});
}

void AppState::drain_events() {
  drain_controller_events();
}

bool AppState::cursor_over_window() {
  return host_.cursor_over_window();
}

// --- Placement -------------------------------------------------------------------

void AppState::keep_on_screen() {
  if (!window_) return;
  const std::vector<Monitor> monitors = host_.monitors();
  if (const std::optional<Point> to =
          shell::keep_on_screen(monitors, host_.window_rect(), character_.size)) {
    host_.move_window(*to);
    remember_position();
  }
}

void AppState::remember_position() {
  if (!window_) return;
  const std::vector<Monitor> monitors = host_.monitors();
  if (std::optional<SavedPosition> position =
          shell::remember_position(monitors, host_.window_rect())) {
    settings_.position = std::move(position);
    save_settings();
  }
}

void AppState::dpi_changed(std::uint32_t dpi, Rect suggested) {
  apply_dpi(dpi, suggested);
}

void AppState::apply_dpi(std::uint32_t dpi, Rect suggested) {
  const DpiChange change =
      dpi_change(dpi, character_.size, suggested, pointer_.drag_state() != DragState::idle);
  scale_ = change.scale;
  if (player_ && change.side > 0) {
    const auto side = static_cast<std::uint32_t>(change.side);
    player_->set_size(side, side);
  }
  if (window_ && change.move) host_.move_window(*change.move);
}

// --- Desktop ---------------------------------------------------------------------

void AppState::set_redraw() {
  if (player_) redraw_ = true;
}

void AppState::show() {
  if (player_) host_.show_window();
}

void AppState::handle_notice(const DesktopNotice& notice) {
  std::visit(
      [this](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, notice::SessionChange>) {
          if (n.code == console_connect || n.code == session_unlock) {
            desktop_.locked = false;
            set_redraw();
            pause_check();
          } else if (n.code == console_disconnect || n.code == session_lock) {
            desktop_.locked = true;
            pause_check();
          }
        } else if constexpr (std::is_same_v<N, notice::DisplayState>) {
          desktop_.screen_off = !n.on;
          if (n.on) set_redraw();
          pause_check();
        } else if constexpr (std::is_same_v<N, notice::Suspend>) {
          log("app", "the computer goes to sleep");
          desktop_.asleep = true;
          pause_check();
        } else if constexpr (std::is_same_v<N, notice::Resume>) {
          log("app", "the computer woke up");
          desktop_.asleep = false;
          host_.register_display_notification();
          show();
          keep_on_screen();
          desktop_.full_screen_game = host_.full_screen_game();
          pause_check();
          set_redraw();
        } else if constexpr (std::is_same_v<N, notice::DisplayChange>) {
          keep_on_screen();
          set_redraw();
        } else if constexpr (std::is_same_v<N, notice::LaunchedAgain>) {
          show();
          keep_on_screen();
          desktop_in_use();
          set_redraw();
        } else if constexpr (std::is_same_v<N, notice::ForegroundChanged>) {
          if (player_) host_.raise_window();
          desktop_.full_screen_game = host_.full_screen_game();
          pause_check();
        } else if constexpr (std::is_same_v<N, notice::TaskbarCreated>) {
          host_.add_tray_icon();
        } else {
          static_assert(std::is_same_v<N, notice::DpiChanged>);
          apply_dpi(n.dpi, n.suggested);
        }
      },
      notice);
}

void AppState::desktop_in_use() {
  if (!desktop_.locked && !desktop_.screen_off && !desktop_.asleep) return;
  log("app", "the desktop is in use: not locked, screen on, awake");
  desktop_.locked = false;
  desktop_.screen_off = false;
  desktop_.asleep = false;
  pause_check();
  set_redraw();
}

void AppState::pause_check() {
  const DesktopFlags& d = desktop_;
  const bool quiet = d.locked || d.screen_off || d.full_screen_game || d.asleep;
  if (quiet && d.playing) {
    desktop_.playing = false;
    log("app", std::string("paused (locked ") + yes_no(d.locked) + ", screen off " +
                   yes_no(d.screen_off) + ", full-screen game " + yes_no(d.full_screen_game) +
                   ", asleep " + yes_no(d.asleep) + ")");
  } else if (!quiet && !d.playing) {
    desktop_.playing = true;
    log("app", "playing again");
  } else {
    return;
  }
  if (player_ && !player_closed_) {
    player_->set_paused_quiet(!desktop_.playing);
    player_->update_pause();
  }
}

// --- Menu --------------------------------------------------------------------------

bool AppState::sound_on() const {
  return settings_.sound != Sound::off;
}

void AppState::toggle_sound() {
  const bool on = !sound_on();
  settings_.sound = on ? Sound::on : Sound::off;
  save_settings();
  if (player_ && !player_closed_) player_->set_sound(on);
  if (analytics_) analytics_->track_switch("sound", on);
}

void AppState::open_at_login_changed(bool on) {
  if (analytics_) analytics_->track_switch("open_at_login", on);
}

// --- Quit --------------------------------------------------------------------------

void AppState::quit(std::string_view reason, double now) {
  now_ = now;
  if (player_) {
    player_->close();
    player_closed_ = true;
  }
  if (window_) {
    host_.destroy_window();
    window_ = false;
  }
  host_.remove_tray_icon();
  if (analytics_) {
    analytics_->track_closed(reason, now);
    analytics_->flush_and_wait(std::chrono::seconds(2));
  }
  save_settings();
  if (updater_) updater_->at_quit(reason);
  controller_.reset();
  controls_.reset();
  player_.reset();
}

void AppState::save_settings() {
  if (settings_unreadable_) {
    log("app", "settings: left as they are, the file could not be read at start-up");
    return;
  }
  if (auto written = write_settings(settings_, settings_path_); !written) {
    log("app", "settings: " + written.error());
  }
}

// --- The slot ----------------------------------------------------------------------

std::optional<AppSlot::Borrow> AppSlot::borrow() {
  if (!state_ || borrowed_) return std::nullopt;
  return std::optional<Borrow>(std::in_place, *this);
}

std::unique_ptr<AppState> AppSlot::take() {
  if (borrowed_) return nullptr;
  return std::move(state_);
}

AppSlot& thread_app() {
  thread_local AppSlot slot;
  return slot;
}

void quit(AppSlot& slot, std::string_view reason, double now, RescueState& rescue) {
  begin_quit(rescue);
  std::unique_ptr<AppState> state = slot.take();
  if (!state) return;
  state->quit(reason, now);
}

}  // namespace shell
