// Usage analytics: events built on the main thread, sent in batches to the
// ingestion host's "/batch/" endpoint by one sender thread.
//
// Threads: every member function of Analytics belongs to the thread that
// made it (the main thread). The sender thread shares one record with it
// (one lock, one condition variable): the main thread appends events and asks
// for flushes; the sender takes them, gathers for a short window, sends, and
// publishes the outcome, calling the wake-up hook after each attempt.
//
// Nothing of this path reaches the user: a failed send keeps the events
// (the newest 1000) for the next attempt. The project key is a secret: it
// goes into the request body and nowhere else (no log line, no error text).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/wake.hpp"
#include "player/http.hpp"
#include "shell/crash.hpp"

namespace shell {

enum class Event : std::uint8_t {
  opened = 0,           // first_launch, self_installed
  updated = 1,          // previous_version
  first_displayed = 2,  // seconds_since_launch
  interacted = 3,       // action, duration_seconds
  show_played = 4,      // action
  active = 5,           // seconds_since_launch
  closed = 6,           // reason, duration_seconds
  setting_changed = 7,  // setting, value
  error = 8,            // error_code [, error_detail | crash_at, crash_thread, restarted, in_a_row]
};

// "character_app_opened" ... "character_app_error".
std::string_view event_name(Event event);

// Properties in the order they are sent.
using Properties = std::vector<json::Member>;

// What start-up fixes for the session; sent with every event.
struct SessionFacts {
  std::string character;
  std::string canvas_id;
  std::string app_version;
  std::string build;  // decimal text
  std::string device_id;
  bool in_applications = false;
};
Properties common_properties(const SessionFacts& facts);

// The event as sent: event, uuid, properties (own, common, event_id,
// distinct_id, $process_person_profile), timestamp.
json::Value build_event(Event event, Properties own, const Properties& common,
                        std::string_view device_id, std::string_view uuid, std::int64_t unix_ms);

// YYYY-MM-DDTHH:MM:SS.mmmZ (UTC).
std::string format_timestamp(std::int64_t unix_ms);

// Fills the span; false when the system had no random bytes.
using RandomBytes = std::function<bool(std::span<std::byte>)>;

// Random 8-4-4-4-12 identifiers (version 4). When the system gives no random
// bytes, a generator of its own (seeded from the clock, stepped per call)
// stands in, so that identifiers still differ.
class UuidSource {
 public:
  explicit UuidSource(RandomBytes random = {});
  std::string next();

 private:
  RandomBytes random_;
  std::uint64_t fallback_;
};

// The device id kept in the settings (analyticsDeviceID), or a new one.
std::string device_id_or_new(const std::optional<std::string>& stored, UuidSource& uuids);

// PONDEL_TELEMETRY_DISABLED, whatever its case: its presence, with any
// value, switches analytics off.
bool is_opt_out_variable(std::string_view name);

// The build's settings: the ingestion host's base URL and the project key
// (empty unless the build was configured with them).
std::string_view build_ingest_url();
std::string_view build_project_key();

struct AnalyticsConfig {
  std::string ingest_url;   // scheme://host[:port]; empty: nothing is sent
  std::string project_key;  // empty: nothing is sent
  bool opted_out = false;
  std::shared_ptr<const player::HttpClient> http;  // null: the shared client
  base::WakeUp wake;
  // After the first event of a batch the sender waits this long for more.
  std::chrono::milliseconds gather{3'000};
  // A batch that failed is tried again this long after (or with new events);
  // the wait doubles with each failure in a row, up to an hour.
  std::chrono::milliseconds retry{60'000};
  // UTC ms for the timestamps; empty: the system's clock.
  std::function<std::int64_t()> unix_ms;
  RandomBytes random;
};

// What the sender published after its last attempt.
struct SenderStatus {
  std::uint64_t attempts = 0;
  std::uint64_t sent = 0;  // events the host accepted, over the run
  std::size_t kept = 0;    // events waiting for the next attempt
};

inline constexpr std::size_t kept_events_cap = 1000;
inline constexpr double usage_heartbeat_seconds = 3600.0;

class Analytics {
 public:
  // `session_start` is the shell clock (seconds) at start-up.
  Analytics(AnalyticsConfig config, SessionFacts facts, double session_start);
  ~Analytics();  // stops the sender and joins it; unsent events are dropped
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // False when opted out or when the build has no host or key: nothing is
  // queued and no thread runs.
  bool enabled() const { return shared_ != nullptr; }

  void track(Event event, Properties own = {});

  // Start-up: opened, then updated when the version last reported
  // (analyticsVersion) differs from this one. A first run (none reported)
  // counts as first_launch and sends no update.
  void track_launch(const std::optional<std::string>& reported_version, bool self_installed);
  // The first picture of the run, once; seconds since launch to one decimal.
  void track_ready(double now);
  // "hover" shorter than a second is not sent; seconds are rounded.
  void track_interaction(std::string_view name, double seconds);
  // The action's name after its "::".
  void track_action_done(std::string_view action);
  // A switch's new state goes as "on" or "off"; other settings as their value.
  void track_switch(std::string_view setting, bool on);
  void track_setting(std::string_view setting, std::string_view value);
  void track_failure(std::string_view code, const std::optional<std::string>& detail);
  void track_crash(const Crash& crash);
  // duration_seconds: whole seconds since the session start, rounded.
  void track_closed(std::string_view reason, double now);

  // The hourly usage heartbeat (character_app_active) when it is due.
  void usage_heartbeat(double now);
  double next_usage_heartbeat() const;

  // Asks the sender to send everything now and waits at most `bound`. True
  // when nothing is left unsent.
  bool flush_and_wait(std::chrono::milliseconds bound = std::chrono::seconds(2));

  SenderStatus status() const;

  struct Shared;

 private:
  SessionFacts facts_;
  Properties common_;
  double session_start_;
  double next_heartbeat_;
  bool ready_sent_ = false;
  std::function<std::int64_t()> unix_ms_;
  UuidSource uuids_;
  std::shared_ptr<Shared> shared_;
  std::thread sender_;
};

}  // namespace shell
