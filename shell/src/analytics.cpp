/*
 * Turns app happenings into JSON events and posts them in batches from a background thread, so
 * callers never wait for the network unless they ask to. Each track method ends in queue(), which
 * builds the event text on the caller's thread and appends it to the Shared state; run_sender()
 * moves it from there into a batch of its own and posts that. A failed batch is kept and tried
 * again later together with newer events. When analytics is off, shared_ stays null, no thread
 * runs and the methods that need it return early. Destruction drops what is unsent, so
 * flush_and_wait() has to come first when the last events matter.
 */
#include "shell/analytics.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/thread.hpp"
#include "shell/log.hpp"

namespace shell {

namespace {

// An event is turned into text once, when it is queued, so each attempt sends the same id and
// timestamp.
struct Queued {
  std::string text;  // the event as compact JSON
  std::optional<Receipt> receipt;
};

}  // namespace

// Owned jointly by Analytics and the sender thread. The mutex guards everything except the atomic
// halt. The one condition variable serves both directions, work for the sender and finished
// flushes for waiting callers, which is why it is signalled with notify_all.
struct Analytics::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Queued> incoming;  // oldest first
  // Flush requests are counted, not flagged: with asked at 3 and done at 2 one flush is still
  // open, and a caller waits until done reaches the number it drew.
  std::uint64_t flush_asked = 0;
  std::uint64_t flush_done = 0;
  bool stop = false;
  SenderStatus status;
  std::vector<Receipt> delivered;
  // Raised with `stop`: ends the request in flight instead of waiting for
  // its answer or its time-out.
  std::atomic<bool> halt = false;
};

namespace {

using Shared = Analytics::Shared;
using steady = std::chrono::steady_clock;

// A request of the sender gives up after this, so that joining it at exit
// waits a bounded time.
constexpr long request_timeout_ms = 5'000;

// Only the status of the answer matters to send_batch(), so head and body are accepted and thrown
// away.
class Discard : public net::HttpSink {
 public:
  bool on_head(const net::HttpHead&) override { return true; }
  bool on_body(std::span<const std::byte>) override { return true; }
};

struct SenderSetup {
  std::string url;
  std::string key_json;  // the project key as a JSON string
  std::shared_ptr<const net::HttpClient> http;
  base::WakeUp wake;
  std::chrono::milliseconds gather;
  std::chrono::milliseconds retry;
};

// Joins texts that are already JSON, so neither the key nor the events are escaped again here.
std::string batch_body(const std::string& key_json, const std::deque<Queued>& events) {
  // The fixed parts of the body take 51 characters, so 64 leaves room; each event adds one for its
  // comma. This is only a reservation, a wrong size would cost a reallocation.
  std::size_t size = key_json.size() + 64;
  for (const Queued& e : events)
    size += e.text.size() + 1;
  std::string body;
  body.reserve(size);
  body += R"({"api_key":)";
  body += key_json;
  body += R"(,"historical_migration":true,"batch":[)";
  bool first = true;
  for (const Queued& e : events) {
    if (!first) body += ',';
    first = false;
    body += e.text;
  }
  body += "]}";
  return body;
}

// One attempt; true when the host took the batch. Failures are logged
// without the request body (it holds the key).
bool send_batch(const SenderSetup& setup, const std::deque<Queued>& events,
                const std::atomic<bool>& halt) {
  Discard sink;
  const net::HttpRequest request{
      setup.url, {{"Content-Type", "application/json"}}, request_timeout_ms, &halt};
  const net::HttpOutcome outcome =
      setup.http->post(request, batch_body(setup.key_json, events), sink);
  const std::string what = "sending " + std::to_string(events.size()) + " events failed: ";
  // A 2xx status decides alone, even if reading the rest of the answer failed. Anything else, a
  // redirect included, counts as a failure and keeps the batch.
  if (outcome.head && outcome.head->status >= 200 && outcome.head->status <= 299) return true;
  if (outcome.head) {
    log("analytics", what + "status " + std::to_string(outcome.head->status));
  } else {
    log("analytics", what + outcome.error.value_or("no answer"));
  }
  return false;
}

// Loops until stop is set: wait for work, take over the incoming events, post without the lock,
// then publish the result under it. `kept` belongs to this thread alone, which is why it can be
// read while the mutex is free.
void run_sender(const std::shared_ptr<Shared>& shared, const SenderSetup& setup) {
  platform::set_current_thread_name("analytics");
  std::deque<Queued> kept;
  // When the kept batch is tried again; max: nothing is kept.
  steady::time_point retry_at = steady::time_point::max();
  std::chrono::milliseconds retry_delay = setup.retry;
  std::unique_lock lock(shared->mutex);
  while (true) {
    const auto has_work = [&] {
      return shared->stop || shared->flush_asked > shared->flush_done || !shared->incoming.empty();
    };
    if (retry_at != steady::time_point::max()) {
      // Returns at the due time (try the kept batch again) or with work.
      shared->changed.wait_until(lock, retry_at, has_work);
    } else {
      shared->changed.wait(lock, has_work);
    }
    if (shared->stop) return;
    // The predicate leaves out new events, so their notifications do not cut the gathering short;
    // only a flush or a stop does. An open flush skips it altogether. New events also take the
    // kept batch along before its retry time.
    if (shared->flush_asked == shared->flush_done && !shared->incoming.empty()) {
      // Gather what follows the first event into the same batch.
      shared->changed.wait_for(lock, setup.gather, [&] {
        return shared->stop || shared->flush_asked > shared->flush_done;
      });
      if (shared->stop) return;
    }
    // Appending behind what is kept preserves oldest-first order, which the dropping from the
    // front below relies on.
    for (Queued& e : shared->incoming)
      kept.push_back(std::move(e));
    shared->incoming.clear();
    // Read under the same lock that emptied `incoming`: every flush up to this number has its
    // events in `kept`. One asked during the post gets a higher number and is served by the next
    // round.
    const std::uint64_t flush_target = shared->flush_asked;
    // A flush with nothing to send is answered at once, without a request.
    if (kept.empty()) {
      shared->flush_done = flush_target;
      shared->changed.notify_all();
      continue;
    }

    // The post can take seconds, and track calls must be able to queue meanwhile.
    lock.unlock();
    const bool sent = send_batch(setup, kept, shared->halt);
    const std::size_t count = kept.size();
    std::vector<Receipt> receipts;
    if (sent) {
      for (const Queued& e : kept) {
        if (e.receipt) receipts.push_back(*e.receipt);
      }
      kept.clear();
      retry_at = steady::time_point::max();
      retry_delay = setup.retry;
    } else {
      // The cap is applied only after a failed attempt. Dropped events take their receipts with
      // them, so delivered() stays false for those.
      if (kept.size() > kept_events_cap) {
        const std::size_t dropped = kept.size() - kept_events_cap;
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(dropped));
        log("analytics", "dropped the " + std::to_string(dropped) + " oldest unsent events");
      }
      // The delay doubles per failure: starting from one minute it runs 1, 2, 4, 8, 16, 32 and
      // then 60 minutes. A success sets it back to the configured value.
      retry_at = steady::now() + retry_delay;
      // Offline for long: fewer attempts (and log lines), at least one an hour.
      retry_delay = std::min<std::chrono::milliseconds>(retry_delay * 2, std::chrono::hours(1));
    }
    lock.lock();
    shared->status.attempts += 1;
    if (sent) shared->status.sent += count;
    shared->delivered.insert(shared->delivered.end(), receipts.begin(), receipts.end());
    shared->status.kept = kept.size();
    // Set after a failed attempt too: a flush is done once its events were tried. flush_and_wait()
    // tells success apart by looking at what is still kept.
    shared->flush_done = flush_target;
    shared->changed.notify_all();
    // The wake-up runs without the mutex, so that whoever it rouses can call status() or
    // delivered() without waiting for this thread.
    lock.unlock();
    base::wake(setup.wake);
    lock.lock();
  }
}

std::int64_t system_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// NaN and infinities become 0, as llround has no usable result for them. Halves go away from zero:
// 2.5 gives 3.
std::int64_t rounded(double seconds) {
  return std::isfinite(seconds) ? std::llround(seconds) : 0;
}

// Strips all trailing slashes before adding the path, so "host", "host/" and "host//" all give
// "host/batch/".
std::string trimmed_url(std::string url) {
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url + "/batch/";
}

}  // namespace

// common_ is computed from the member facts_, since the argument has been moved from by then;
// facts_ must therefore be declared before common_. The first heartbeat is due one full interval
// after the session start.
Analytics::Analytics(AnalyticsConfig config, SessionFacts facts, double session_start)
    : facts_(std::move(facts)),
      common_(common_properties(facts_)),
      session_start_(session_start),
      next_heartbeat_(session_start + usage_heartbeat_seconds),
      unix_ms_(config.unix_ms ? std::move(config.unix_ms) : &system_unix_ms),
      uuids_(std::move(config.random)) {
  if (config.opted_out) {
    log("analytics", "off: PONDEL_TELEMETRY_DISABLED is set");
    return;
  }
  if (config.ingest_url.empty() || config.project_key.empty()) {
    log("analytics", "off: this build has no ingestion host or project key");
    return;
  }
  SenderSetup setup{trimmed_url(std::move(config.ingest_url)),
                    json::write_compact(json::Value(config.project_key)),
                    config.http ? std::move(config.http) : net::shared_http_client(),
                    std::move(config.wake),
                    config.gather,
                    config.retry};
  shared_ = std::make_shared<Shared>();
  // The thread gets its own share of the state and its own setup, so it never touches the
  // Analytics object.
  sender_ =
      std::thread([shared = shared_, setup = std::move(setup)] { run_sender(shared, setup); });
}

// stop is set under the mutex so that the sender cannot miss it between checking its condition and
// going to sleep. halt then ends a request in flight, and the join follows last.
Analytics::~Analytics() {
  if (!shared_) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->halt.store(true);
  shared_->changed.notify_all();
  sender_.join();
}

void Analytics::track(Event event, Properties own) {
  queue(event, std::move(own), std::nullopt);
}

// Receipts are numbered from a counter, so each followed event has its own. Without a sender none
// is given, as it could never be delivered.
std::optional<Receipt> Analytics::track_followed(Event event, Properties own) {
  if (!shared_) return std::nullopt;
  const Receipt receipt{++followed_};
  queue(event, std::move(own), receipt);
  return receipt;
}

// Id, time and text are made before the lock is taken, which keeps the sender's mutex busy only
// for the append.
void Analytics::queue(Event event, Properties own, std::optional<Receipt> receipt) {
  if (!shared_) return;
  const std::string uuid = uuids_.next();
  std::string text = json::write_compact(
      build_event(event, std::move(own), common_, facts_.device_id, uuid, unix_ms_()));
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->incoming.push_back({std::move(text), receipt});
  }
  shared_->changed.notify_all();
}

// No reported version means a first launch. With "1.2" reported and "1.3" running, opened is sent
// with first_launch false, followed by updated with previous_version "1.2".
void Analytics::track_launch(const std::optional<std::string>& reported_version,
                             bool self_installed) {
  track(Event::opened, {{"first_launch", !reported_version}, {"self_installed", self_installed}});
  if (reported_version && *reported_version != facts_.app_version) {
    track(Event::updated, {{"previous_version", *reported_version}});
  }
}

// Sent once per object, whatever the number of calls. The time is rounded to tenths: 2.34 becomes
// 23.4, then 23, then 2.3.
void Analytics::track_ready(double now) {
  if (ready_sent_) return;
  ready_sent_ = true;
  const double seconds = now - session_start_;
  track(
      Event::first_displayed,
      {{"seconds_since_launch", std::isfinite(seconds) ? std::round(seconds * 10.0) / 10.0 : 0.0}});
}

void Analytics::track_interaction(std::string_view name, double seconds) {
  // The negated comparison also drops a hover whose duration is NaN. Other interactions are sent
  // however short they are.
  if (name == "hover" && !(seconds >= 1.0)) return;
  track(Event::interacted, {{"action", name}, {"duration_seconds", rounded(seconds)}});
}

// Keeps what follows the last "::", so "a::b::wave" is sent as "wave"; a name without it is sent
// whole.
void Analytics::track_action_done(std::string_view action) {
  const std::size_t colons = action.rfind("::");
  track(Event::show_played,
        {{"action", colons == std::string_view::npos ? action : action.substr(colons + 2)}});
}

void Analytics::track_switch(std::string_view setting, bool on) {
  track_setting(setting, on ? "on" : "off");
}

void Analytics::track_setting(std::string_view setting, std::string_view value) {
  track(Event::setting_changed, {{"setting", setting}, {"value", value}});
}

void Analytics::track_failure(std::string_view code, const std::optional<std::string>& detail) {
  Properties own = {{"error_code", code}};
  if (detail) own.emplace_back("error_detail", *detail);
  track(Event::error, std::move(own));
}

std::optional<Receipt> Analytics::track_crash(const Crash& crash) {
  return track_followed(Event::error, {{"error_code", crash.kind},
                                       {"crash_at", crash.at},
                                       {"crash_thread", crash.thread},
                                       {"restarted", crash.restarted},
                                       {"in_a_row", crash.in_a_row}});
}

void Analytics::track_closed(std::string_view reason, double now) {
  track(Event::closed, {{"reason", reason}, {"duration_seconds", rounded(now - session_start_)}});
}

void Analytics::usage_heartbeat(double now) {
  // Written negated so that a NaN time sends nothing.
  if (!(now >= next_heartbeat_)) return;
  track(Event::active, {{"seconds_since_launch", rounded(now - session_start_)}});
  // One event however many hours passed (a clock that stood still in sleep
  // never jumps, but a starved loop might).
  const double missed = std::floor((now - next_heartbeat_) / usage_heartbeat_seconds);
  // Keeps the due times on their original grid. With an interval of 3600, due at 3600 and now
  // 11000, missed is 2 and the next one is due at 14400.
  next_heartbeat_ += (missed + 1.0) * usage_heartbeat_seconds;
}

double Analytics::next_usage_heartbeat() const {
  return next_heartbeat_;
}

// True only when nothing is left unsent, so a failed attempt, a time-out or an event queued
// meanwhile gives false. The flush stays asked after a time-out, and the sender still serves it.
// With analytics off there is nothing to send, hence true.
bool Analytics::flush_and_wait(std::chrono::milliseconds bound) {
  if (!shared_) return true;
  std::unique_lock lock(shared_->mutex);
  const std::uint64_t mine = ++shared_->flush_asked;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, bound, [&] { return shared_->flush_done >= mine; });
  return shared_->flush_done >= mine && shared_->incoming.empty() && shared_->status.kept == 0;
}

bool Analytics::delivered(Receipt receipt) const {
  if (!shared_) return false;
  const std::lock_guard lock(shared_->mutex);
  return std::ranges::find(shared_->delivered, receipt) != shared_->delivered.end();
}

SenderStatus Analytics::status() const {
  if (!shared_) return {};
  const std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

}  // namespace shell
