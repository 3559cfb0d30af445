#include "app_updater.hpp"

#include <cmath>
#include <utility>

namespace win {

AppUpdaterAdapter::AppUpdaterAdapter(std::unique_ptr<update::Updater> updater, IdleFn idle_seconds,
                                     StartInstallerFn start_installer, update::LogFn log)
    : updater_(std::move(updater)),
      idle_seconds_(std::move(idle_seconds)),
      start_installer_(std::move(start_installer)),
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
  if (!plan) return;
  if (auto started = start_installer_(*plan); !started) {
    if (log_) log_("update install: " + started.error());
  }
}

}  // namespace win
