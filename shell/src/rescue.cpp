/*
 * Keeps the loop's deadline, phase and quitting flag in RescueState and handles a failure: record
 * it, log it, remove the tray icon and perhaps start the app again. Without a published config a
 * failure gets neither record nor restart, and configure_rescue may be called just once. A restart
 * needs a written record, no quit under way and a count of crashes in a row below chain_limit.
 */
#include "shell/rescue.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "platform/files.hpp"
#include "shell/crash.hpp"
#include "shell/log.hpp"

namespace shell {

namespace {

// The first reason that holds is the one named; the tests must agree with the restart condition in
// rescue().
std::string outcome_text(std::uint32_t in_a_row, bool quitting, bool written) {
  if (in_a_row >= chain_limit) return "stopped too often in a row, staying closed";
  if (quitting) return "the app was quitting, staying closed";
  if (!written) return "the crash record was not written, staying closed";
  return "starting again";
}

}  // namespace

namespace {
std::optional<RescueConfig> process_config;
std::atomic<const RescueConfig*> published_config{nullptr};
}  // namespace

void configure_rescue(RescueConfig config) {
  if (published_config.load() != nullptr) std::abort();
  process_config = std::move(config);
  // Published once the config is complete, so another thread reads either null or a whole one.
  published_config.store(&*process_config);
}

const RescueConfig* rescue_config() {
  return published_config.load();
}

RescueState& rescue_state() {
  static RescueState state;
  return state;
}

std::uint64_t clock_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms > 0.0)) return 0;  // also NaN
  // 2^64 as a double; every double below it converts exactly.
  constexpr double limit = 18446744073709551616.0;
  if (ms >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void heartbeat(RescueState& state, std::uint64_t now_ms) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A plain sum could wrap round to a small number, a deadline long past; it stays at the maximum
  // instead.
  state.deadline_ms.store(now_ms > max - heartbeat_allowance_ms ? max
                                                                : now_ms + heartbeat_allowance_ms);
}

void set_phase(RescueState& state, LoopPhase phase) {
  state.phase.store(static_cast<std::uint8_t>(phase));
}

void begin_quit(RescueState& state) {
  state.quitting.store(true);
  state.deadline_ms.store(0);
}

bool rescue(RescueState& state, const RescueConfig* config, RescueHost& host,
            const Failure& failure) {
  // The first caller handles the failure; later ones get false, since the flag is not reset here.
  if (state.rescuing.exchange(true)) return false;
  state.deadline_ms.store(0);
  if (config == nullptr) return true;

  const bool quitting = state.quitting.load();
  Crash crash;
  crash.kind = failure.kind;
  crash.at = failure.at;
  crash.thread = failure.thread;
  crash.message = failure.message;
  crash.unix_seconds = host.unix_now();
  // The old record has to be read before save_crash writes over it, or the count in a row would be
  // lost.
  crash.in_a_row = in_a_row_after(load_crash(config->crash_file), crash.unix_seconds);
  const auto written = save_crash(crash, config->crash_file);
  if (!written) log("rescue", "cannot write the crash record: " + written.error());
  const bool restart = crash.in_a_row < chain_limit && !quitting && written;

  log("rescue", failure.kind + " at " + failure.at + " (thread " + failure.thread +
                    "): " + failure.message + "; " +
                    outcome_text(crash.in_a_row, quitting, written.has_value()));
  host.remove_tray_icon();
  if (restart) {
    const auto started = host.start_again(config->executable,
                                          {"--restarted", std::to_string(platform::process_id())});
    if (started) {
      // Saved a second time, as the first record had to exist before the start and could not know
      // its outcome.
      crash.restarted = true;
      if (auto saved = save_crash(crash, config->crash_file); !saved) {
        log("rescue", "cannot write the crash record: " + saved.error());
      }
    } else {
      log("rescue", "cannot start again: " + started.error());
    }
  }
  return true;
}

}  // namespace shell
