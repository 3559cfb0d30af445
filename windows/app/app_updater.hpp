// The updater as the app state drives it: ticks, its next due time and the
// quit sequence's install step, over an update::Updater the adapter owns.
// Threads: the main thread only, like the app state that calls it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "update/updater.hpp"

namespace win {

class AppUpdaterAdapter final : public shell::AppUpdater {
 public:
  using IdleFn = std::function<double()>;
  using StartInstallerFn =
      std::function<std::expected<void, std::string>(const update::InstallPlan&)>;
  // Starts this program again after this process ("--restarted <pid>").
  using StartAgainFn = std::function<std::expected<void, std::string>()>;

  // `log` gets whole messages ("update install: …"); the caller adds the area.
  AppUpdaterAdapter(std::unique_ptr<update::Updater> updater, IdleFn idle_seconds,
                    StartInstallerFn start_installer, StartAgainFn start_again, update::LogFn log);

  void step(double now, shell::CommandQueue& commands) override;
  // Infinity means nothing is scheduled (a check is running, or ApplyUpdate
  // was given): none.
  std::optional<double> next_due() const override;
  // An installer that fails to start (missing, changed since its check,
  // refused by the system) is logged; for "update", where she quit only to
  // come back as the new version, the app is started again as it is.
  void at_quit(std::string_view reason) override;

 private:
  std::unique_ptr<update::Updater> updater_;
  IdleFn idle_seconds_;
  StartInstallerFn start_installer_;
  StartAgainFn start_again_;
  update::LogFn log_;
};

}  // namespace win
