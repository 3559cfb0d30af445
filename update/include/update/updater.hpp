// The updater as the app runs it: configured once at start-up, then driven
// by the tick on the main thread, which owns the Updater object. A check runs
// on a thread of its own named "updates", at most once an hour, and hands
// its result back over a channel; while a verified installer waits, the idle
// test decides when the app quits to install it.
//
// Wiring (main thread):
//   start-up:  auto setup = configure_updates(inputs); log setup.lines;
//              if (setup.config) updater.emplace(*setup.config, http, log);
//   tick:      if (updater->tick(now, idle_seconds)) push ApplyUpdate;
//              delay = min(delay, updater->next_due() - now);
//   quit:      if (auto plan = updater->plan_install(reason)) start the
//              installer detached with plan->arguments (Win32 layer).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/wake.hpp"
#include "net/http.hpp"
#include "update/check.hpp"
#include "update/installer.hpp"

namespace update {

inline constexpr double default_idle_seconds = 600;
inline constexpr double check_interval_seconds = 3600;

struct UpdaterConfig {
  CheckSettings check;  // its `stop` is set by the Updater
  double idle_seconds = default_idle_seconds;
};

// What start-up knows; environment values as the snapshot holds them.
struct UpdateInputs {
  bool installed = false;               // runs from an installed location
  std::optional<std::string> updates;   // APP_UPDATES
  std::optional<std::string> feed_url;  // APP_FEED_URL
  std::optional<std::string> idle;      // APP_UPDATE_IDLE_SECONDS
  std::string build_feed_url;           // the build's default feed
  std::string build_public_key;         // base64; empty: none
  std::string running_version;
  std::filesystem::path download_folder;  // e.g. the data folder's "updates"
};

struct UpdateSetup {
  std::optional<UpdaterConfig> config;  // empty: updates are off
  std::vector<std::string> lines;       // for the log, after "[app] "
};

// On only for an installed copy or with APP_UPDATES "1", and only with a
// valid public key and running version and a secure feed address
// (secure_address). An installed copy without a key
// says "updates are off: this build has no updater public key". An idle
// value that is not a non-negative number leaves the default.
UpdateSetup configure_updates(const UpdateInputs& inputs);

// Runs one check; the real one is check_for_update over the shared client.
using CheckFn = std::function<CheckResult(const CheckSettings&)>;

// How the Win32 layer starts the installer: detached, arguments as given,
// once `expected` holds again over the file it holds open until the
// installer runs (hours may have passed since the check).
struct InstallPlan {
  std::filesystem::path installer;
  std::vector<std::string> arguments;
  std::string version;
  InstallerExpectations expected;
};

// Our installer's switches: an update, not an install (the new copy starts
// as an ordinary start, where she stood), and "do not start it".
inline constexpr std::string_view update_switch = "/UPDATE";
inline constexpr std::string_view no_start_switch = "/NOSTART";

// The installer's arguments: "/S" and update_switch always; no_start_switch
// unless the new version is to be started. The feed's own arguments are
// added only when each is a plain switch ("/NAME") that the app does not set
// itself ("/S", "/D", no_start_switch, update_switch, in any case); anything
// else (paths, quotes, "/D=") could change where, what or whether it
// installs or starts, and is dropped with a log line.
std::vector<std::string> installer_arguments(std::string_view feed_arguments, bool start_after,
                                             const LogFn& log);

// The command line that starts `program` with `arguments` as the system's
// argument splitting gives them back (CommandLineToArgvW's rules): each
// quoted where it holds a blank, a tab or a quote, backslashes doubled before
// a quote.
std::string windows_command_line(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments);

class Updater {
 public:
  // `log` and `wake` are called from the checking thread too; `wake` right
  // after a result is handed over, so the loop need not poll for it.
  Updater(UpdaterConfig config, std::shared_ptr<const net::HttpClient> http, const LogFn& log,
          base::WakeUp wake);
  // For tests of the schedule: `check` instead of the network.
  Updater(UpdaterConfig config, CheckFn check, LogFn log, base::WakeUp wake);
  // Asks a running check to stop and waits for its thread.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Main thread, each tick: takes a finished check's result, starts a check
  // when one is due, and with a verified installer waiting runs the idle
  // test when due. True once, when the app should quit to install
  // (ApplyUpdate). `idle_seconds` is called only when the test is due.
  bool tick(double now, const std::function<double()>& idle_seconds);

  // When the next tick has work: a check or an idle test; infinity while a
  // check runs (its wake-up ends the wait) or once ApplyUpdate was given.
  double next_due() const;

  bool checking() const { return worker_.joinable(); }
  const std::optional<ReadyUpdate>& ready() const { return ready_; }

  // Quit sequence: "quit" installs quietly, "update" installs and starts
  // the new version; other reasons, or nothing waiting: none. Logs
  // "installing version X" when there is a plan; taking it empties ready().
  std::optional<InstallPlan> plan_install(std::string_view reason);

 private:
  void start_check(double now);

  UpdaterConfig config_;
  CheckFn check_;
  LogFn log_;
  base::WakeUp wake_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<base::Channel<CheckResult>> results_;
  std::thread worker_;
  std::optional<double> next_check_;  // empty: the first tick checks
  std::optional<ReadyUpdate> ready_;
  double next_idle_test_ = 0;
  bool apply_pushed_ = false;
};

}  // namespace update
