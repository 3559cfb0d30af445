// The analytics sender against the real loopback canvas server: the batch
// request, what success and failure do to the events, the cap, the opt-out.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "canvas_server.hpp"
#include "shell/analytics.hpp"
#include "shell/log.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pondel_test::CanvasServer;
using pondel_test::TempDir;

// TheProjectKeyStaysOutOfTheLog searches the log for a piece of this text; change both together,
// or that search proves nothing.
constexpr const char* key = "phc_TestProjectKey0123456789";

// Counts the sender's hand-overs; tests wait for a number of attempts.
class Wakes {
 public:
  // The hook keeps a pointer to this object, so the Wakes must outlive the sender that calls it.
  base::WakeUp hook() {
    return [this] {
      const std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Bounded only so that a fault fails instead of hanging.
  bool wait_for(int count) {
    // The count is never reset, so `count` means hand-overs since this object was made, not since
    // the last wait. A hand-over that came before the call is counted too.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Joins a sender to a canvas server that appends each batch body to a file. Tests queue events,
// flush or wait for a wake, then read the file back through bodies(), batch() and uuids(). Senders
// are locals of the tests, so they end before the members here that their hooks point to.
class Sending : public testing::Test {
 protected:
  // Callers pass only the switches that differ; the batch file is put in front of them. A failed
  // ASSERT in here leaves this helper but not the calling test.
  void start_server(std::vector<std::string> switches = {}) {
    switches.insert(switches.begin(), {"--batch-file", batch_file_.string()});
    server_ = std::make_unique<CanvasServer>(work_.path(), switches);
    ASSERT_TRUE(server_->running());
  }

  // Needs a running server, because it reads the address from server_. Tests with an unreachable
  // host therefore start a second server before they replace the address.
  shell::AnalyticsConfig config() {
    shell::AnalyticsConfig c;
    c.ingest_url = server_->base();
    c.project_key = key;
    c.wake = wakes_.hook();
    // Only flushes send, unless a test shortens these.
    c.gather = std::chrono::hours(1);
    c.retry = std::chrono::hours(1);
    // Reads the member at each call, so a test can move the time while a sender exists.
    c.unix_ms = [this] { return clock_ms_; };
    return c;
  }

  // 100.0 is the session's start in seconds. Times passed to the track calls are on the same
  // scale: closing at 160.5 is 60.5 seconds after the start.
  std::unique_ptr<shell::Analytics> make(shell::AnalyticsConfig c) {
    return std::make_unique<shell::Analytics>(std::move(c), facts_, 100.0);
  }

  // Every body the server received, one per line.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    std::istringstream in(pondel_test::read(batch_file_));
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  // ASSERT macros need a function that returns void, so this one uses EXPECT and then returns an
  // empty list by hand. Callers that index the result check its size first.
  std::vector<json::Value> batch(std::size_t index) const {
    const std::vector<std::string> all = bodies();
    EXPECT_LT(index, all.size());
    if (index >= all.size()) return {};
    auto body = json::parse(all[index]);
    EXPECT_TRUE(body) << all[index];
    const json::Value* events = body->find("batch");
    EXPECT_NE(events, nullptr);
    if (events == nullptr) return {};
    // Copies the events, because `body` ends with this call.
    return {events->items().begin(), events->items().end()};
  }
  static std::vector<std::string> uuids(const std::vector<json::Value>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const json::Value& e : events)
      out.push_back(e.find("uuid")->as_string());
    return out;
  }

  // Must stay ahead of batch_file_, which is built from its path. Members are destroyed in
  // reverse, so the server is also gone before its folder.
  TempDir work_;
  fs::path batch_file_ = work_.path() / "batches";
  std::unique_ptr<CanvasServer> server_;
  Wakes wakes_;
  // This is 2024-02-29T12:34:56.789Z, the timestamp the tests expect; a changed value means
  // changed expectations.
  std::int64_t clock_ms_ = 1'709'210'096'789;
  // The final true appears as in_applications and also makes the environment "production".
  shell::SessionFacts facts_{"tovi", "canvas-1", "0.2.2", "9", "device-1", true};
};

TEST_F(Sending, TheBatchRequestHasItsExactShape) {
  start_server();
  shell::AnalyticsConfig c = config();
  int calls = 0;
  // Call n fills the bytes with the value n, which makes the identifiers predictable. The UUID
  // code then overwrites the version and variant bits: in the first one byte 6 turns from 01 into
  // 41 and byte 8 from 01 into 81, giving 01010101-0101-4101-8101-010101010101.
  c.random = [&calls](std::span<std::byte> out) {
    ++calls;
    for (std::byte& b : out)
      b = std::byte(calls);
    return true;
  };
  auto analytics = make(std::move(c));
  // A previous version that differs from the current 0.2.2 queues two events, opened and updated.
  // Having a previous version also makes first_launch false.
  analytics->track_launch(std::string("0.2.1"), true);
  ASSERT_TRUE(analytics->flush_and_wait(std::chrono::seconds(30)));

  const std::string common =
      R"("product":"character_app","character":"tovi","canvas_id":"canvas-1",)"
      R"("app_version":"0.2.2","build":"9","device_id":"device-1","in_applications":true,)"
      R"("environment":"production","capture_source":"native","os":"windows",)";
  const std::string first = "01010101-0101-4101-8101-010101010101";
  const std::string second = "02020202-0202-4202-8202-020202020202";
  // Compares the raw text, so the order of the keys counts as well as their values. The
  // one-element vector also demands that exactly one request was made.
  EXPECT_EQ(bodies(), std::vector<std::string>{
                          R"({"api_key":")" + std::string(key) +
                          R"(","historical_migration":true,"batch":[)"
                          R"({"event":"character_app_opened","uuid":")" +
                          first + R"(","properties":{"first_launch":false,"self_installed":true,)" +
                          common + R"("event_id":")" + first +
                          R"(","distinct_id":"device-1","$process_person_profile":false},)"
                          R"("timestamp":"2024-02-29T12:34:56.789Z"},)"
                          R"({"event":"character_app_updated","uuid":")" +
                          second + R"(","properties":{"previous_version":"0.2.1",)" + common +
                          R"("event_id":")" + second +
                          R"(","distinct_id":"device-1","$process_person_profile":false},)"
                          R"("timestamp":"2024-02-29T12:34:56.789Z"}]})"});
  // The space after the path makes the search fail if the path went on.
  EXPECT_NE(server_->log().find("POST /batch/ "), std::string::npos);
  EXPECT_NE(server_->log().find(" type=application/json"), std::string::npos);
}

TEST_F(Sending, SuccessRemovesTheEventsAndEveryOtherAnswerKeepsThem) {
  struct Case {
    const char* status;
    bool success;
  };
  // The status applies to the first batch alone, through the fail-first switch; the second is
  // accepted in each case. 301 is here to show that a redirect does not count as delivery.
  const std::vector<Case> cases = {{"200", true}, {"204", true}, {"301", false}, {"500", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Bodies are looked up by position, so leftovers from the case before would shift batch(0) and
    // batch(1).
    std::filesystem::remove(batch_file_);
    start_server({"--batch-status", c.status, "--batch-fail-first", "1"});
    auto analytics = make(config());
    for (int i = 0; i < 3; ++i)
      analytics->track_switch("sound", i % 2 == 0);
    EXPECT_EQ(analytics->flush_and_wait(std::chrono::seconds(30)), c.success);
    EXPECT_EQ(analytics->status().kept, c.success ? 0U : 3U);
    const std::vector<std::string> first = uuids(batch(0));
    ASSERT_EQ(first.size(), 3U);

    analytics->track_switch("openAtLogin", true);
    ASSERT_TRUE(analytics->flush_and_wait(std::chrono::seconds(30)));
    // The next batch: the kept events first, then the new one.
    const std::vector<std::string> second = uuids(batch(1));
    // After a success just the new event goes out; after a failure the three kept ones go with it,
    // making four.
    ASSERT_EQ(second.size(), c.success ? 1U : 4U);
    if (!c.success) {
      // Same identifiers in the same order: a kept event is sent again as it was, not rebuilt.
      EXPECT_EQ(std::vector(second.begin(), second.begin() + 3), first);
    }
    // The last event is none of the first three, so the new one was put at the end.
    EXPECT_EQ(std::count(first.begin(), first.end(), second.back()), 0);
    EXPECT_EQ(analytics->status().kept, 0U);
    // Counts events that were accepted, not attempts: 3 + 1 after a success, 0 + 4 after a
    // failure.
    EXPECT_EQ(analytics->status().sent, 4U);
    // The sender ends before the server it talks to, and before the next case makes a new pair.
    analytics.reset();
    server_.reset();
  }
}

TEST_F(Sending, OfflineKeepsOnlyTheNewest1000) {
  start_server({"--batch-status", "500", "--batch-fail-first", "1"});
  auto analytics = make(config());
  for (int i = 0; i < 1500; ++i) {
    // Gives each event its own timestamp: event i is stamped i + 1 ms after the starting time.
    ++clock_ms_;
    analytics->track_interaction("grab", i);
  }
  // The cap shows after the failure, not while queueing: the first request still carries all 1500
  // events, as checked below, and 1000 of them are kept.
  EXPECT_FALSE(analytics->flush_and_wait(std::chrono::seconds(30)));
  EXPECT_EQ(analytics->status().kept, 1000U);
  ASSERT_TRUE(analytics->flush_and_wait(std::chrono::seconds(30)));

  const std::vector<std::string> tried = uuids(batch(0));
  ASSERT_EQ(tried.size(), 1500U);
  // The oldest 500 are dropped, so the second batch starts with event 500.
  EXPECT_EQ(uuids(batch(1)), std::vector<std::string>(tried.begin() + 500, tried.end()));
  // Event 500 was stamped after 501 steps of the clock: 56.789 s + 0.501 s = 57.290 s.
  EXPECT_EQ(batch(1).front().find("timestamp")->as_string(), "2024-02-29T12:34:57.290Z");
}

TEST_F(Sending, AnUnreachableHostKeepsTheNewest1000) {
  std::string gone;
  {
    start_server();
    // Taken while the server still runs; once it is reset, the address belongs to a server that
    // has stopped.
    gone = server_->base();
    server_.reset();
  }
  start_server();  // only to build the configuration
  shell::AnalyticsConfig c = config();
  c.ingest_url = gone;
  auto analytics = make(std::move(c));
  for (int i = 0; i < 1200; ++i)
    analytics->track_action_done("action::wave");
  // Here no answer comes at all, unlike the 500 in the test before, yet the same cap applies and
  // nothing counts as sent.
  EXPECT_FALSE(analytics->flush_and_wait(std::chrono::seconds(30)));
  EXPECT_EQ(analytics->status().kept, 1000U);
  EXPECT_EQ(analytics->status().sent, 0U);
}

TEST_F(Sending, AKeptBatchIsTriedAgainLater) {
  start_server({"--batch-status", "500", "--batch-fail-first", "1"});
  shell::AnalyticsConfig c = config();
  // Short times let the sender work without a flush: it sends about 20 ms after the event and
  // tries again about 50 ms after the failure.
  c.gather = std::chrono::milliseconds(20);
  c.retry = std::chrono::milliseconds(50);
  auto analytics = make(std::move(c));
  analytics->track_ready(101.25);
  ASSERT_TRUE(wakes_.wait_for(2));  // the failure, then the retry on its own
  // Reading the status straight after the wake relies on the sender updating its counts before it
  // calls the hook.
  EXPECT_EQ(analytics->status().kept, 0U);
  // The retry carries the same identifier as the failed attempt.
  EXPECT_EQ(uuids(batch(1)), uuids(batch(0)));
}

TEST_F(Sending, EventsQueuedTogetherGoInOneBatch) {
  start_server();
  shell::AnalyticsConfig c = config();
  // Long enough for the five calls below to fall within one gathering time even on a slow machine.
  // A much shorter time could split them into two batches.
  c.gather = std::chrono::seconds(2);
  auto analytics = make(std::move(c));
  for (int i = 0; i < 5; ++i)
    analytics->track(shell::Event::first_displayed);
  ASSERT_TRUE(wakes_.wait_for(1));
  EXPECT_EQ(bodies().size(), 1U);
  EXPECT_EQ(batch(0).size(), 5U);
}

TEST_F(Sending, TheWaitAtExitIsBounded) {
  // The host holds its answer for 3 seconds, well past the 200 ms the flush may wait.
  start_server({"--batch-delay", "3"});
  auto analytics = make(config());
  analytics->track_closed("quit", 130.0);
  // False means here that the time ran out, not that the sending failed; the request goes on and
  // is counted as sent below.
  EXPECT_FALSE(analytics->flush_and_wait(std::chrono::milliseconds(200)));
  ASSERT_TRUE(wakes_.wait_for(1));  // the answer came later all the same
  EXPECT_EQ(analytics->status().sent, 1U);
}

TEST_F(Sending, TheRequestInFlightIsStoppedWhenTheSenderEnds) {
  // A host that holds the batch far longer than the request's own time-out:
  // ending the sender must not wait for either.
  const fs::path log_file = work_.path() / "debug.log";
  ASSERT_TRUE(shell::debug_log().open_file(log_file));
  start_server({"--batch-delay", "60"});
  auto analytics = make(config());
  analytics->track_closed("quit", 130.0);
  EXPECT_FALSE(analytics->flush_and_wait(std::chrono::milliseconds(100)));
  // Waits up to about 6 seconds for the body to reach the host, so that the reset below meets a
  // request that is waiting for its answer and not one that has yet to start.
  for (int i = 0; i < 600 && bodies().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bodies().size(), 1U) << "the batch is with the host";
  analytics.reset();
  shell::debug_log().close_file();
  const std::string text = pondel_test::read(log_file);
  // The log line is the proof that the request was cut short: a reset that sat out the time-out or
  // the 60 second delay would end it for another reason.
  EXPECT_NE(text.find("[analytics] sending 1 events failed: the request was stopped"),
            std::string::npos)
      << text;
}

// None (nothing followed) counts as not delivered.
bool delivered(const shell::Analytics& analytics, const std::optional<shell::Receipt>& receipt) {
  return receipt && analytics.delivered(*receipt);
}

// Follows one crash event through three states: queued, refused and accepted. Its receipt stays
// valid across the failed batch, so the caller can ask again after the next flush.
TEST_F(Sending, AFollowedEventIsDeliveredOnlyOnceTheHostTookIt) {
  start_server({"--batch-status", "500", "--batch-fail-first", "1"});
  auto analytics = make(config());
  const std::optional<shell::Receipt> crash =
      analytics->track_crash({"panic", "app.cpp:1:2", "main", "boom", 1, 1, true, false});
  ASSERT_TRUE(crash);
  EXPECT_FALSE(delivered(*analytics, crash)) << "queued only";
  EXPECT_FALSE(analytics->flush_and_wait(std::chrono::seconds(30)));
  EXPECT_FALSE(delivered(*analytics, crash)) << "answered with 500";

  const std::optional<shell::Receipt> ready =
      analytics->track_followed(shell::Event::first_displayed);
  ASSERT_TRUE(ready);
  // The crash event is still kept at this point, so the two receipts have to tell apart events
  // that travel in one batch.
  EXPECT_NE(ready, crash);
  ASSERT_TRUE(analytics->flush_and_wait(std::chrono::seconds(30)));
  EXPECT_TRUE(delivered(*analytics, crash)) << "kept, then taken with the next batch";
  EXPECT_TRUE(delivered(*analytics, ready));

  const std::optional<shell::Receipt> after =
      analytics->track_followed(shell::Event::first_displayed);
  ASSERT_TRUE(after);
  // Queued after the successful flush: delivery is judged by receipt, and an earlier success does
  // not cover later events.
  EXPECT_FALSE(delivered(*analytics, after));
}

TEST_F(Sending, OptOutOrAMissingSettingSendsNothing) {
  start_server();
  struct Case {
    const char* what;
    bool opted_out;
    std::string url;
    std::string key;
  };
  // Each case spoils one setting and leaves the other two valid, so each is shown to switch the
  // sender off by itself.
  const std::vector<Case> cases = {
      {"opted out", true, server_->base(), key},
      {"no project key", false, server_->base(), ""},
      {"no ingestion host", false, "", key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell::AnalyticsConfig config_ = config();
    config_.opted_out = c.opted_out;
    config_.ingest_url = c.url;
    config_.project_key = c.key;
    auto analytics = make(std::move(config_));
    EXPECT_FALSE(analytics->enabled());
    analytics->track_launch(std::nullopt, false);
    analytics->track_closed("quit", 160.0);
    // No receipt comes back, which tells the caller that this crash will not be followed to
    // delivery.
    EXPECT_FALSE(analytics->track_crash({"fault", "0x1 (0xc0000005)", "", "", 1, 1, true, false}));
    // With nothing to send the flush reports success, so an exit that waits for it does not see a
    // failure.
    EXPECT_TRUE(analytics->flush_and_wait());
    EXPECT_EQ(analytics->status().attempts, 0U);
  }
  // Checked once after the loop, since the three cases share one server and its log.
  EXPECT_EQ(server_->log().find("POST"), std::string::npos);
  EXPECT_FALSE(fs::exists(batch_file_));
}

TEST_F(Sending, EventsOfOneMillisecondHaveTheirOwnIds) {
  start_server();
  auto analytics = make(config());
  // The test clock does not move between the two calls, so the identifiers cannot get their
  // difference from the time.
  analytics->track(shell::Event::first_displayed);
  analytics->track(shell::Event::first_displayed);
  ASSERT_TRUE(analytics->flush_and_wait(std::chrono::seconds(30)));
  const std::vector<json::Value> events = batch(0);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_NE(events[0].find("uuid")->as_string(), events[1].find("uuid")->as_string());
  for (const json::Value& e : events) {
    const json::Value& properties = *e.find("properties");
    EXPECT_EQ(properties.find("event_id")->as_string(), e.find("uuid")->as_string());
    EXPECT_EQ(properties.find("distinct_id")->as_string(), "device-1");
    EXPECT_EQ(e.find("timestamp")->as_string(), "2024-02-29T12:34:56.789Z");
  }
}

// Own properties of an event, without the common ones that follow them.
std::string own(const json::Value& event) {
  json::Value out = json::Value::object();
  for (const json::Member& m : event.find("properties")->members()) {
    // Relies on "product" being the first common property. If another one came first, it would
    // show up in the text of each event.
    if (m.first == "product") break;
    out.set(m.first, m.second);
  }
  return std::string(event.find("event")->as_string()) + " " + json::write_compact(out);
}

// Queues every kind of event with values at the edges of rounding and thresholds, then compares
// the whole batch in order. A call that should send nothing is proved by its absence from the
// list, so a new call needs its place there too.
TEST_F(Sending, EachEventCarriesItsOwnProperties) {
  start_server();
  auto analytics = make(config());  // session start 100 s
  // No previous version means a first launch, and no updated event goes with it.
  analytics->track_launch(std::nullopt, false);
  analytics->track_launch(std::string("0.2.2"), false);  // same version: no update
  // 102.345 - 100 = 2.345, reported with one decimal as 2.3.
  analytics->track_ready(102.345);
  analytics->track_ready(110.0);               // once per run
  analytics->track_interaction("hover", 0.9);  // too short
  // Exactly 1.0 second counts, so the limit for a hover is inclusive.
  analytics->track_interaction("hover", 1.0);
  // Durations are rounded to whole seconds with halves going up, so 2.5 becomes 3.
  analytics->track_interaction("grab", 2.5);
  // The "action::" prefix is cut off for the event; a name without it, as in the next line, is
  // sent unchanged.
  analytics->track_action_done("action::kiss");
  analytics->track_action_done("wave");
  analytics->track_switch("sound", false);
  analytics->track_setting("character", "tovi");
  analytics->track_failure("clip_timeout", std::string("intro"));
  // Without a detail the error_detail key is left out, not sent empty.
  analytics->track_failure("decode", std::nullopt);
  // The message "no turn for 50 s" is missing from the expected event, so this text stays on the
  // machine.
  analytics->track_crash({"stuck", "draw", "main", "no turn for 50 s", 1, 2, true, true});
  analytics->usage_heartbeat(3699.0);  // not due
  // The first one is due an hour after the session's start: 100 + 3600 = 3700.
  EXPECT_EQ(analytics->next_usage_heartbeat(), 3700.0);
  analytics->usage_heartbeat(3700.4);
  analytics->usage_heartbeat(3700.5);  // already sent for this hour
  // Counted from the start, not from the late call at 3700.4: 100 + 2 * 3600 = 7300.
  EXPECT_EQ(analytics->next_usage_heartbeat(), 7300.0);
  analytics->usage_heartbeat(20'000.0);  // hours missed: one event, then the next full hour
  // 20,000 is 19,900 s into the session, between hours 5 and 6, so the next is 100 + 6 * 3600 =
  // 21,700.
  EXPECT_EQ(analytics->next_usage_heartbeat(), 21'700.0);
  // 60.5 seconds after the start, rounded to 61. The time lies before the heartbeats above, which
  // does not matter because the duration is taken from the start alone.
  analytics->track_closed("uninstall", 160.5);
  ASSERT_TRUE(analytics->flush_and_wait(std::chrono::seconds(30)));

  std::vector<std::string> got;
  for (const json::Value& e : batch(0))
    got.push_back(own(e));
  const std::string crash = R"(character_app_error {"error_code":"stuck","crash_at":"draw",)"
                            R"("crash_thread":"main","restarted":true,"in_a_row":2})";
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(character_app_opened {"first_launch":true,"self_installed":false})",
                     R"(character_app_opened {"first_launch":false,"self_installed":false})",
                     R"(character_app_first_displayed {"seconds_since_launch":2.3})",
                     R"(character_app_interacted {"action":"hover","duration_seconds":1})",
                     R"(character_app_interacted {"action":"grab","duration_seconds":3})",
                     R"(character_app_show_played {"action":"kiss"})",
                     R"(character_app_show_played {"action":"wave"})",
                     R"(character_app_setting_changed {"setting":"sound","value":"off"})",
                     R"(character_app_setting_changed {"setting":"character","value":"tovi"})",
                     R"(character_app_error {"error_code":"clip_timeout","error_detail":"intro"})",
                     R"(character_app_error {"error_code":"decode"})",
                     crash,
                     R"(character_app_active {"seconds_since_launch":3600})",
                     R"(character_app_active {"seconds_since_launch":19900})",
                     R"(character_app_closed {"reason":"uninstall","duration_seconds":61})",
                 }));
}

TEST_F(Sending, TheProjectKeyStaysOutOfTheLog) {
  const fs::path log_file = work_.path() / "debug.log";
  ASSERT_TRUE(shell::debug_log().open_file(log_file));
  start_server({"--batch-status", "500"});
  {
    // The inner scope ends the sender before its server is reset and before the log is closed.
    auto analytics = make(config());
    analytics->track_switch("sound", true);
    EXPECT_FALSE(analytics->flush_and_wait(std::chrono::seconds(30)));
  }
  std::string gone = server_->base();
  server_.reset();
  {
    start_server();
    shell::AnalyticsConfig c = config();
    c.ingest_url = gone;
    auto analytics = make(std::move(c));
    analytics->track_switch("sound", true);
    EXPECT_FALSE(analytics->flush_and_wait(std::chrono::seconds(30)));
  }
  shell::debug_log().close_file();
  const std::string text = pondel_test::read(log_file);
  // Shows that the failure was logged at all; without this the search for the key below would pass
  // on an empty log.
  EXPECT_NE(text.find("[analytics] sending 1 events failed: status 500"), std::string::npos)
      << text;
  // Looks for the middle of the key, so a log that cut off its beginning or end would still be
  // caught.
  EXPECT_EQ(text.find("TestProjectKey"), std::string::npos) << text;
}

}  // namespace
