// The pieces of the refresh that need no player: comparing releases, the
// check schedule, and the keep job's thread against the loopback server.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "canvas_server.hpp"
#include "net/http.hpp"
#include "player/keep_thread.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"
#include "player/refresh_schedule.hpp"
#include "player/release.hpp"
#include "player/same_content.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pondel_test::CanvasServer;

// Sixty-four characters that are all valid hex digits, the exact length a kept file's name needs.
// The cases below shorten it or swap a digit to land just outside the rule.
const std::string hash64(64, 'a');

// Two ways to count as media: a known scheme in upper or lower case, or an absolute path with
// either kind of slash that ends in a "files" folder, 64 hex digits and a non-empty extension. Hex
// digits may be upper case too, as in the name made of ten a's and 54 F's.
TEST(MediaReference, SchemesAndKeptPaths) {
  struct Case {
    std::string text;
    bool media;
  };
  const Case cases[] = {
      {"https://h/x.mp4?sig=1", true},
      {"HTTP://h/x", true},
      {"blob:abc", true},
      {"Data:image/png;base64,AA", true},
      {"file:///tmp/x", true},
      {"http:", true},  // the scheme alone decides
      {"ftp://h/x", false},
      {"idle", false},
      {"behavior::held", false},  // an input name, not a scheme
      {"/c/files/" + hash64 + ".mp4", true},
      {R"(\c\files\)" + hash64 + ".mp4", true},
      {R"(C:\Users\u\files\)" + hash64 + ".png", true},
      {"C:/x/files/" + hash64.substr(0, 10) + std::string(54, 'F') + ".bin", true},
      {"/c/other/" + hash64 + ".mp4", false},  // last folder not "files"
      {"/c/files/" + hash64, false},           // no extension
      {"/c/files/" + hash64 + ".", false},
      {"/c/files/" + hash64.substr(1) + ".mp4", false},  // 63 digits
      {"/c/files/" + std::string(63, 'a') + "g.mp4", false},
      {"c/files/" + hash64 + ".mp4", false},  // not absolute
      {"/files/" + hash64 + ".mp4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(player::is_media_reference(c.text), c.media);
  }
}

// Builds JSON by plain joining, so nothing is escaped: `release` must be a whole JSON value, not a
// bare id, and `url` must hold no quotes or backslashes. `graph_extra` lands right after the edges
// array, inside the graph, so it has to be empty or start with a comma.
std::string delivery(const std::string& release, const std::string& graph_extra,
                     const std::string& url) {
  return R"({"release":)" + release + R"(,"runtimeGraph":{"nodes":[{"id":"a"}],"edges":[)" +
         R"({"id":"e","videos":{"av1":")" + url + R"("}}])" + graph_extra + "}}";
}

TEST(SameContent, ComparesTheGraphApartFromMedia) {
  const std::string local = "/k/files/" + hash64 + ".mp4";
  const std::string base = delivery(R"({"id":"r1"})", "", "https://h/e.mp4?sig=1");
  struct Case {
    const char* why;
    std::string other;
    bool same;
  };
  // Several unequal cases also change the media URL. That difference alone is ignored, as the
  // first two cases show, so the other change is what decides.
  const Case cases[] = {
      {"re-signed", delivery(R"({"id":"r1"})", "", "https://cdn/e.mp4?sig=2"), true},
      {"kept copy", delivery(R"({"id":"r1"})", "", local), true},
      {"another release", delivery(R"({"id":"r2"})", "", "https://h/e.mp4"), false},
      {"release id missing", delivery("{}", "", "https://h/e.mp4"), false},
      {"graph member added", delivery(R"({"id":"r1"})", R"(,"x":1)", "https://h/e.mp4"), false},
      {"not a media reference", delivery(R"({"id":"r1"})", "", "e.mp4"), false},
      {"not JSON", "{", false},
      {"graph not an object", R"({"release":{"id":"r1"},"runtimeGraph":[]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(player::same_content(base, c.other), c.same);
    // The comparison must give the same answer in both directions; this also puts the malformed
    // texts on the left side.
    EXPECT_EQ(player::same_content(c.other, base), c.same);
  }
  // Both without a release id: null equals null.
  EXPECT_TRUE(
      player::same_content(delivery("{}", "", "https://a/e"), delivery("{}", "", "https://b/e")));
  // Only the graph counts beyond the release id.
  EXPECT_TRUE(player::same_content(R"({"a":1,"runtimeGraph":{}})", R"({"a":2,"runtimeGraph":{}})"));
  // Numbers and order of array items matter.
  EXPECT_FALSE(
      player::same_content(R"({"runtimeGraph":{"n":[1,2]}})", R"({"runtimeGraph":{"n":[2,1]}})"));
  // The JSON type counts as well: the number 1 is not the string "1".
  EXPECT_FALSE(
      player::same_content(R"({"runtimeGraph":{"n":1}})", R"({"runtimeGraph":{"n":"1"}})"));
}

TEST(RefreshSchedule, RetriesDoubleUpToAnHourWithNothingPlayable) {
  player::RefreshSchedule schedule;
  EXPECT_FALSE(schedule.due());
  double now = 1000;
  std::vector<double> waits;
  // Each round fails at the moment the previous retry fell due. The wait starts at 30 s and
  // doubles: the seventh is 30 * 64 = 1920, the eighth would be 3840 and is capped at 3600, and
  // the ninth shows that the cap holds.
  for (int i = 0; i < 9; ++i) {
    schedule.failed(now, false);
    const std::optional<double> due = schedule.due();
    if (!due) {
      FAIL() << "nothing due";
    }
    waits.push_back(*due - now);
    // The due moment itself counts as due; a millisecond earlier does not.
    EXPECT_FALSE(schedule.is_due(*due - 0.001));
    EXPECT_TRUE(schedule.is_due(*due));
    now = *due;
    // Clearing drops the pending check but must keep the count of failures, or every wait in the
    // list would be 30.
    schedule.clear();
  }
  EXPECT_EQ(waits, (std::vector<double>{30, 60, 120, 240, 480, 960, 1920, 3600, 3600}));
  // A success starts the doubling again, and a check an hour on.
  schedule.succeeded(now);
  EXPECT_EQ(schedule.due(), now + 3600);
  schedule.failed(now, false);
  EXPECT_EQ(schedule.due(), now + 30);
  // With something playable a failure waits an hour and leaves the doubling.
  schedule.failed(now, true);
  EXPECT_EQ(schedule.due(), now + 3600);
  schedule.failed(now, false);
  // 60 is the step after the 30 above: the failure with something playable in between neither
  // reset the doubling (30 again) nor advanced it (120).
  EXPECT_EQ(schedule.due(), now + 60);
}

class KeepThreadTest : public ::testing::Test {
 protected:
  // The two files differ in content and size. `canvas_` is only named here, not created, so the
  // store starts from a folder that does not exist yet.
  void SetUp() override {
    character_ = dir_.path() / "character";
    fs::create_directories(character_);
    pondel_test::write(character_ / "a.mp4", std::string(3000, 'a'));
    pondel_test::write(character_ / "b.mp4", std::string(4000, 'b'));
    canvas_ = dir_.path() / "canvas";
  }

  // Needs a running server, since the URLs come from it. The edge for a.mp4 is listed before
  // b.mp4, and the abort test counts on a.mp4 being kept while b.mp4 is held back.
  static std::string delivery_at(const CanvasServer& server) {
    return R"({"runtimeGraph":{"nodes":[{"id":"n"}],"edges":[)"
           R"({"id":"a","videos":{"av1":")" +
           server.media("a.mp4") +
           R"("}},)"
           R"({"id":"b","videos":{"av1":")" +
           server.media("b.mp4") + R"("}}]}})";
  }

  pondel_test::TempDir dir_;
  fs::path character_;
  fs::path canvas_;
};

TEST_F(KeepThreadTest, KeepsTheReleaseOnItsThreadAndWakes) {
  CanvasServer server(character_, {});
  ASSERT_TRUE(server.running());
  auto store = std::make_shared<player::KeptStore>(canvas_, std::make_shared<net::HttpClient>());
  // Atomic because the wake callback runs on the keep thread while the test reads the count here.
  // It is declared before the handle, so it outlives the thread that uses it.
  std::atomic<int> wakes{0};
  player::KeepThread keep =
      player::start_keep(store, delivery_at(server), "r9", 9, [&] { ++wakes; });
  // Blocks until the job posts its result, so no polling is needed.
  const std::optional<player::KeepResult> result = keep.results()->receive();
  if (!result) {
    FAIL() << "no result";
  }
  const player::KeepResult& kept_release = *result;
  if (!kept_release) {
    FAIL() << kept_release.error().text;
  }
  EXPECT_EQ(kept_release->release_id, "r9");
  // Joining comes before the count is read: the result alone does not prove that the wake call has
  // already happened, but an ended thread makes the count final.
  keep.stop_and_join();
  EXPECT_TRUE(keep.finished());
  EXPECT_EQ(wakes.load(), 1);
  // Reads the release back from disk, so the check covers what was written and not only what the
  // thread reported.
  const auto kept = player::load_kept_release(canvas_);
  if (!kept) {
    FAIL() << "not kept";
  }
  EXPECT_EQ(kept->number, 9u);
}

// A server that holds the second file back: dropping the handle aborts that
// download, the thread ends with a failure, and release.json stays unwritten
// with no .part file left behind.
TEST_F(KeepThreadTest, DroppingTheHandleAbortsADownloadInFlight) {
  CanvasServer server(character_, {"--fault-file", "b.mp4", "--delay", "40"});
  ASSERT_TRUE(server.running());
  auto store = std::make_shared<player::KeptStore>(canvas_, std::make_shared<net::HttpClient>());
  // Held outside the inner block so that the channel can still be read after the handle is gone.
  std::shared_ptr<base::Channel<player::KeepResult>> results;
  {
    player::KeepThread keep = player::start_keep(store, delivery_at(server), "r9", 9, {});
    results = keep.results();
    // Wait until the held-back request reached the server.
    for (int i = 0; i < 400 && server.log().find("b.mp4") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without this check the handle could be dropped before the download began, and the test would
    // pass without aborting anything in flight.
    ASSERT_NE(server.log().find("b.mp4"), std::string::npos);
  }
  // Does not wait: leaving the block must already have stopped and joined the thread, with its
  // result in the channel.
  const std::optional<player::KeepResult> result = results->try_receive();
  if (!result) {
    FAIL() << "the thread ended without a result";
  }
  const player::KeepResult& stopped = *result;
  if (stopped) {
    FAIL() << "kept";
  }
  EXPECT_NE(stopped.error().text.find("the request was stopped"), std::string::npos)
      << stopped.error().text;
  EXPECT_FALSE(fs::exists(canvas_ / "release.json"));
  // The first file had arrived whole before the stop, so it stays kept although the release as a
  // whole failed.
  EXPECT_TRUE(player::is_kept(player::files_folder(canvas_), server.media("a.mp4")));
  for (const std::string& name : pondel_test::names(player::files_folder(canvas_)))
    EXPECT_FALSE(name.ends_with(".part")) << name;
}

}  // namespace
