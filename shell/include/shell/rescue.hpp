// The rescue after a failure: one routine that the three detectors (panic
// hook, exception filter, watchdog) call, and the process-wide state it
// shares with the main loop.
//
// Threads: detectors call `rescue` from any thread; the once-only flag lets
// the first one through. The main thread writes the deadline and the phase
// at every turn; the watchdog reads both and may push the deadline forward.
// Every field of RescueState is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace shell {

// Where the main loop is; the watchdog names a stall by it (stall_at).
enum class LoopPhase : std::uint8_t {
  messages = 0,
  deferred = 1,
  notices = 2,
  player = 3,
  draw = 4,
  shows = 5,
  other = 6,
  waiting = 7,
};

// How long the loop promises to come round again after a heartbeat.
inline constexpr std::uint64_t heartbeat_allowance_ms = 45'000;

struct RescueState {
  std::atomic<bool> rescuing{false};
  std::atomic<std::uint64_t> deadline_ms{0};  // shell clock ms; 0: not watched
  std::atomic<std::uint8_t> phase{0};
  // The quit sequence began: the watchdog no longer fires and a failure is
  // recorded but not restarted.
  std::atomic<bool> quitting{false};
};

// The process's state.
RescueState& rescue_state();

// Shell clock seconds as ms: negative and NaN give 0, beyond the range the maximum.
std::uint64_t clock_ms(double seconds);

// deadline = now + 45 s.
void heartbeat(RescueState& state, std::uint64_t now_ms);
void set_phase(RescueState& state, LoopPhase phase);
// The quit sequence's first step: deadline 0 and quitting set.
void begin_quit(RescueState& state);

struct RescueConfig {
  std::filesystem::path crash_file;
  std::filesystem::path executable;
  bool test_stops = false;
};

// What the rescue needs of the system.
class RescueHost {
 public:
  virtual ~RescueHost() = default;
  virtual std::int64_t unix_now() = 0;
  virtual void remove_tray_icon() = 0;
  // Starts `executable` with `arguments`; the error is the system's text.
  virtual std::expected<void, std::string> start_again(
      const std::filesystem::path& executable, const std::vector<std::string>& arguments) = 0;
};

struct Failure {
  std::string kind;  // "panic", "fault" or "stuck"
  std::string at;
  std::string thread;
  std::string message;
};

// The process's configuration: set once at start-up, before the threads
// that may fail start (setting it twice is a programming error).
void configure_rescue(RescueConfig config);
// Null until configured.
const RescueConfig* rescue_config();

// Records the failure in the crash file, logs it, removes the tray icon and
// starts the program again with "--restarted <pid>", unless the failure
// closes a chain of four, the quit sequence began, or the record could not
// be written (a data folder that cannot be written would otherwise restart a
// program that fails at every start for ever). The record says restarted
// only once the new process started. Returns false for every failure after
// the first (nothing is done), true otherwise: the caller ends the process.
// Without a configuration only the once-only flag and the deadline change.
bool rescue(RescueState& state, const RescueConfig* config, RescueHost& host,
            const Failure& failure);

}  // namespace shell
