// The analytics sender over real http and https, against the servers that
// tools/canvas-server/with_servers.py starts around this program (also under
// Wine, where TLS is Schannel's).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"
#include "shell/analytics.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
  return value == nullptr ? std::string() : std::string(value);
}

// The server's origin: its API base without the "/v1".
std::string origin(std::string base) {
  constexpr std::string_view api = "/v1";
  // A base without the suffix comes back unchanged.
  if (base.ends_with(api)) base.resize(base.size() - api.size());
  return base;
}

class RemoteAnalytics : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The plain http base stands for the whole set of variables: without it both schemes are
    // skipped, not failed.
    if (env("PONDEL_TEST_HTTP_BASE").empty()) {
      GTEST_SKIP() << "run through tools/canvas-server/with_servers.py";
    }
  }
};

TEST_P(RemoteAnalytics, ABatchArrivesWhole) {
  const std::string scheme = GetParam();
  // Builds variable names such as PONDEL_TEST_HTTPS_BASE and PONDEL_TEST_HTTPS_BATCHES, so the two
  // schemes read different servers and batch files.
  const std::string upper = scheme == "https" ? "HTTPS" : "HTTP";
  net::HttpSettings settings;
  settings.ca_file = env("PONDEL_TEST_CA");
  shell::AnalyticsConfig config;
  config.ingest_url = origin(env(("PONDEL_TEST_" + upper + "_BASE").c_str()));
  config.project_key = "phc_remote";
  config.http = std::make_shared<net::HttpClient>(settings);
  // Far longer than the test runs, so the flush below is what sends the batch.
  config.gather = std::chrono::hours(1);
  shell::Analytics analytics(std::move(config), {"tovi", "c1", "0.2.2", "9", "d1", false}, 0.0);
  // The index doubles as the duration, which lets the last check tell by value that item 299 is
  // the last event queued.
  for (int i = 0; i < 300; ++i)
    analytics.track_interaction("grab", i);
  ASSERT_TRUE(analytics.flush_and_wait(std::chrono::seconds(60)));

  const auto received = platform::read_file(env(("PONDEL_TEST_" + upper + "_BATCHES").c_str()));
  ASSERT_TRUE(received) << received.error();
  // The newline ends a recorded body, so its presence shows that the body was written to its end
  // before it is parsed.
  ASSERT_TRUE(received->ends_with("\n"));
  const auto body = json::parse(*received);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->find("api_key")->as_string(), "phc_remote");
  // Must be an ASSERT: the next check indexes item 299.
  ASSERT_EQ(body->find("batch")->items().size(), 300U);
  EXPECT_EQ(
      body->find("batch")->items()[299].find("properties")->find("duration_seconds")->as_int64(),
      299);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RemoteAnalytics, testing::Values("http", "https"));

}  // namespace
