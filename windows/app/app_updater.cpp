/*
 * Turns the updater's answers into app actions: a tick that says the time has come queues an apply
 * command, and at quit the planned installer is started. Every outcome but a successful start is
 * only logged, so quitting goes on.
 */
#include "app_updater.hpp"

#include <cmath>
#include <utility>

namespace win {

AppUpdaterAdapter::AppUpdaterAdapter(std::unique_ptr<update::Updater> updater, IdleFn idle_seconds,
                                     StartInstallerFn start_installer, StartAgainFn start_again,
                                     update::LogFn log)
    : updater_(std::move(updater)),
      idle_seconds_(std::move(idle_seconds)),
      start_installer_(std::move(start_installer)),
      start_again_(std::move(start_again)),
      log_(std::move(log)) {}

void AppUpdaterAdapter::step(double now, shell::CommandQueue& commands) {
  if (updater_->tick(now, idle_seconds_)) commands.push(shell::ShellCommand::apply_update());
}

std::optional<double> AppUpdaterAdapter::next_due() const {
  const double due = updater_->next_due();
  if (!std::isfinite(due)) return std::nullopt;
  return due;
}

void AppUpdaterAdapter::at_quit(std::string_view reason) {
  const auto plan = updater_->plan_install(reason);
  // No plan is the normal case and is not logged.
  if (!plan) return;
  const auto started = start_installer_(*plan);
  if (started) return;
  const auto log = [this](const std::string& line) {
    if (log_) log_(line);
  };
  log("update install: " + started.error());
  // For any other reason the user meant to leave, so a failed install must not bring the app back.
  if (reason != "update" || !start_again_) return;
  if (auto again = start_again_(); again) {
    log("update install: starting the app again");
  } else {
    log("update install: cannot start the app again: " + again.error());
  }
}

}  // namespace win
