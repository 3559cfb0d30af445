// HttpClient::post against the loopback canvas server's /batch/ endpoint.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_server.hpp"
#include "net/http.hpp"
#include "temp_dir.hpp"

namespace {

using pondel_test::CanvasServer;
using pondel_test::TempDir;

// Keeps what the server answered.
class Collect : public net::HttpSink {
 public:
  bool on_head(const net::HttpHead&) override { return true; }
  bool on_body(std::span<const std::byte> bytes) override {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  std::string body;
};

struct Posted {
  net::HttpOutcome outcome;
  std::string answer;
  std::string received;  // the server's --batch-file
  std::string log;
};

Posted post_to(const std::vector<std::string>& switches, const std::string& path,
               std::string_view body) {
  TempDir work;
  const auto batches = work.path() / "batches";
  std::vector<std::string> args = {"--batch-file", batches.string()};
  args.insert(args.end(), switches.begin(), switches.end());
  const CanvasServer server(work.path(), args);
  EXPECT_TRUE(server.running());
  const net::HttpClient client;
  Collect sink;
  net::HttpRequest request{server.base() + path, {{"Content-Type", "application/json"}}, {}};
  Posted posted;
  posted.outcome = client.post(request, body, sink);
  posted.answer = sink.body;
  posted.received = pondel_test::read(batches);
  posted.log = server.log();
  return posted;
}

TEST(HttpPost, SendsTheBodyAndItsType) {
  // Past 1 KiB curl would otherwise ask for "100 Continue" first.
  const std::string body = R"({"batch":[")" + std::string(3000, 'x') + R"("]})";
  const Posted posted = post_to({}, "/batch/", body);
  ASSERT_FALSE(posted.outcome.error) << posted.outcome.error.value_or("");
  EXPECT_EQ(posted.outcome.head.value_or(net::HttpHead{}).status, 200);
  EXPECT_EQ(posted.answer, R"({"status": 1})");
  EXPECT_EQ(posted.received, body + "\n");
  EXPECT_NE(posted.log.find("POST /batch/ 3014 bytes type=application/json"), std::string::npos)
      << posted.log;
}

TEST(HttpPost, AnswersComeBackAsTheyAre) {
  struct Case {
    std::vector<std::string> switches;
    std::string path;
    long status;
  };
  const std::vector<Case> cases = {
      {{"--batch-status", "204"}, "/batch/", 204},
      {{"--batch-status", "500"}, "/batch/", 500},
      // The redirect is the answer; it is not followed with a GET.
      {{"--batch-status", "301"}, "/batch/", 301},
      {{}, "/elsewhere", 404},
  };
  // An empty body (a view without data) is sent as an empty body.
  {
    const Posted posted = post_to({}, "/batch/", std::string_view());
    EXPECT_EQ(posted.outcome.head.value_or(net::HttpHead{}).status, 200);
    EXPECT_EQ(posted.received, "\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const Posted posted = post_to(c.switches, c.path, "{}");
    ASSERT_FALSE(posted.outcome.error) << posted.outcome.error.value_or("");
    EXPECT_EQ(posted.outcome.head.value_or(net::HttpHead{}).status, c.status);
    EXPECT_EQ(posted.log.find("GET "), std::string::npos) << posted.log;
  }
}

TEST(HttpPost, TransportFailureIsAnError) {
  const net::HttpClient client;
  Collect sink;
  // A port nobody listens on: the server's port of a server already gone.
  std::string base;
  {
    TempDir work;
    const CanvasServer server(work.path(), {});
    base = server.base();
  }
  const net::HttpOutcome outcome = client.post({base + "/batch/", {}, 2000}, "{}", sink);
  EXPECT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.head);
}

}  // namespace
