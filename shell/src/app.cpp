// The app state's making and start, the menu's switches, the settings and
// the main thread's slot.
#include "shell/app.hpp"

#include <cstdlib>
#include <utility>

#include "shell/log.hpp"
#include "shell/xorshift.hpp"

namespace shell {

namespace {

// The player behind the controller's port.
class PlayerAdapter : public PlayerPort {
 public:
  // Keeps a reference, so the adapter must go before the player does; AppState::quit() resets them
  // in that order.
  explicit PlayerAdapter(player::Player& player) : player_(player) {}
  void input(engine::Command command) override { player_.input(command); }
  // Without capabilities the list of actions is simply empty.
  std::vector<std::string> actions() const override {
    const json::Value* capabilities = player_.capabilities();
    return capabilities == nullptr ? std::vector<std::string>{} : action_inputs(*capabilities);
  }

 private:
  player::Player& player_;
};

}  // namespace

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

// Readies the player first, then the port, then the controller, and shows the window last, since
// show() does nothing without a player.
void AppState::attach_player(std::unique_ptr<player::Player> player, double now) {
  if (!player) std::abort();  // start-up opens a player or attaches none
  now_ = now;
  player_ = std::move(player);
  player_closed_ = false;
  // On the desktop she always plays, whatever the delivery's autoPlay says.
  player_->fix_autoplay(true);
  player_->set_sound(sound_on());
  // The desktop may already call for a pause, for which carry_out() had no player to act on; it is
  // caught up here.
  if (!desktop_.playing()) {
    player_->set_paused_quiet(true);
    player_->update_pause();
  }
  player_port_ = std::make_unique<PlayerAdapter>(*player_);
  ControllerConfig config;
  // An unusable idle range does not stop the start: the reason is logged and config.idle keeps its
  // default.
  if (const auto idle = idle_range(character_)) {
    config.idle = *idle;
  } else {
    log("app", "idle actions are off: " + idle.error());
  }
  config.first_carry = character_.first_carry;
  config.intro = character_.intro;
  config.installed_launch = installed_launch_;
  // The saved flags tell the controller what has already been played; drain_controller_events()
  // sets them.
  config.intro_played = settings_.intro_played;
  config.first_carry_played = settings_.first_carry_played;
  // A configured seed makes the controller's random choices repeatable.
  controller_.emplace(std::move(config), now, controller_seed_.value_or(system_seed()));
  show();
}

// --- Menu --------------------------------------------------------------------------

bool AppState::sound_on() const {
  // Every value but off counts as on, so toggle_sound() turns any such value into off.
  return settings_.sound != Sound::off;
}

void AppState::toggle_sound() {
  const bool on = !sound_on();
  settings_.sound = on ? Sound::on : Sound::off;
  save_settings();
  // The setting is changed and saved even without a player; attach_player() applies it later.
  if (player_ && !player_closed_) player_->set_sound(on);
  if (analytics_) analytics_->track_switch("sound", on);
}

void AppState::open_at_login_changed(bool on) {
  if (analytics_) analytics_->track_switch("open_at_login", on);
}

// --- Settings ----------------------------------------------------------------------

void AppState::save_settings() {
  // Writing now would replace a file whose contents were never loaded. Changes then last only for
  // this run.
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
  // Gives nothing when the slot is empty or its state is already lent out, so a nested call has to
  // do without the state.
  if (!state_ || borrowed_) return std::nullopt;
  // Builds the Borrow directly inside the optional, so it is never copied or moved on the way.
  return std::optional<Borrow>(std::in_place, *this);
}

// Refused during a borrow, as the borrower would lose the state under its hands. Afterwards the
// slot is empty and borrow() gives nothing.
std::unique_ptr<AppState> AppSlot::take() {
  if (borrowed_) return nullptr;
  return std::move(state_);
}

// Each thread has its own slot, so a call from another thread would find an empty one.
AppSlot& thread_app() {
  thread_local AppSlot slot;
  return slot;
}

}  // namespace shell
