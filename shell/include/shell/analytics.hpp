// Usage analytics: events built on the main thread (analytics_event.hpp),
// sent in batches to the ingestion host's "/batch/" endpoint by one sender
// thread.
//
// Threads: every member function of Analytics belongs to the thread that
// made it (the main thread). The sender thread shares one record with it
// (one lock, one condition variable): the main thread appends events and asks
// for flushes; the sender takes them, gathers for a short window, sends, and
// publishes the outcome (its status and the followed events the host took),
// calling the wake-up hook after each attempt. Ending the sender ends its
// request in flight, so that the bounded wait at exit bounds the exit.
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
#include "net/http.hpp"
#include "shell/analytics_event.hpp"
#include "shell/crash.hpp"

namespace shell {

// The build's settings: the ingestion host's base URL and the project key
// (empty unless the build was configured with them).
std::string_view build_ingest_url();
std::string_view build_project_key();

struct AnalyticsConfig {
  std::string ingest_url;   // scheme://host[:port]; empty: nothing is sent
  std::string project_key;  // empty: nothing is sent
  bool opted_out = false;
  std::shared_ptr<const net::HttpClient> http;  // null: the shared client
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

// Names an event whose delivery the main thread follows.
enum class Receipt : std::uint64_t {};

inline constexpr std::size_t kept_events_cap = 1000;
inline constexpr double usage_heartbeat_seconds = 3600.0;

class Analytics {
 public:
  // `session_start` is the shell clock (seconds) at start-up.
  Analytics(AnalyticsConfig config, SessionFacts facts, double session_start);
  // Stops the sender, ending its request in flight, and joins it; unsent
  // events are dropped.
  ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // False when opted out or when the build has no host or key: nothing is
  // queued and no thread runs.
  bool enabled() const { return shared_ != nullptr; }

  void track(Event event, Properties own = {});
  // As `track`, and the event is followed: `delivered` tells when a batch
  // holding it was answered with 2xx. None when nothing is sent.
  std::optional<Receipt> track_followed(Event event, Properties own = {});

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
  // Followed: the record counts as reported only once the host took it.
  std::optional<Receipt> track_crash(const Crash& crash);
  // duration_seconds: whole seconds since the session start, rounded.
  void track_closed(std::string_view reason, double now);

  // The hourly usage heartbeat (character_app_active) when it is due.
  void usage_heartbeat(double now);
  double next_usage_heartbeat() const;

  // Asks the sender to send everything now and waits at most `bound`. True
  // when nothing is left unsent.
  bool flush_and_wait(std::chrono::milliseconds bound = std::chrono::seconds(2));

  SenderStatus status() const;
  // The host answered a batch holding the event with 2xx.
  bool delivered(Receipt receipt) const;

  struct Shared;

 private:
  void queue(Event event, Properties own, std::optional<Receipt> receipt);

  SessionFacts facts_;
  Properties common_;
  double session_start_;
  double next_heartbeat_;
  bool ready_sent_ = false;
  std::function<std::int64_t()> unix_ms_;
  UuidSource uuids_;
  std::uint64_t followed_ = 0;
  std::shared_ptr<Shared> shared_;
  std::thread sender_;
};

}  // namespace shell
