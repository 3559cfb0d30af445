// The kept store against a real loopback server, with its faults.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "canvas_server.hpp"
#include "player/kept.hpp"
#include "player/names.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pondel_test::CanvasServer;

// The same n and seed give the same bytes, so a test can rebuild the expected content instead of
// keeping a copy. The unsigned arithmetic wraps by definition, which the generator relies on.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a few steps.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The search goes on one character after each hit, so overlapping matches count too: aa is found
// twice in aaa.
int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// A character folder for the server and an empty canvas folder for the store.
class Fetch : public ::testing::Test {
 protected:
  // The three media files differ in size and seed, so a mix-up would show in the bytes. canvas_ is
  // set to a path only; the folder is not created here.
  void SetUp() override {
    character_ = dir_.path() / "character";
    fs::create_directories(character_ / "clips");
    pondel_test::write(character_ / "clips" / "idle.mp4", bytes_of(150'000, 1));
    pondel_test::write(character_ / "clips" / "wave.mp4", bytes_of(70'000, 2));
    pondel_test::write(character_ / "boop.mp3", bytes_of(5'000, 3));
    pondel_test::write(character_ / "delivery.json", R"({
      "deliverySchemaVersion": 1,
      "runtimeGraph": {"runtimeGraphSchemaVersion": 1, "initialNode": "idle",
        "nodes": [{"id": "idle"}],
        "edges": [{"id": "e1", "source": "idle", "target": "idle", "isLoop": true, "duration": 1,
                   "videos": {"av1": "clips/idle.mp4"}, "sound": {"url": "boop.mp3"}},
                  {"id": "e2", "source": "idle", "target": "idle", "isLoop": true, "duration": 1,
                   "videos": {"av1": "clips/wave.mp4"}}]}})");
    canvas_ = dir_.path() / "canvas";
  }

  // Each call builds a new store with its own client on the same canvas folder, so a later store
  // finds what an earlier one kept. Tests pass short timeouts or a small size limit to reach a
  // fault quickly.
  player::KeptStore store(const net::HttpSettings& settings = {},
                          std::uint64_t max_file_bytes = player::max_media_bytes) {
    return {canvas_, std::make_shared<net::HttpClient>(settings), max_file_bytes};
  }
  // Temporary .part files lie in the same folder and are listed too, so an empty set means that
  // neither finished nor half-written files remain.
  std::set<std::string> kept_names() const { return pondel_test::names(canvas_ / "files"); }

  pondel_test::TempDir dir_;
  fs::path character_;
  fs::path canvas_;
};

TEST_F(Fetch, KeepsTheBodyUnderItsNameAndSharesItAcrossSignatures) {
  CanvasServer server(character_, {});
  ASSERT_TRUE(server.running());
  auto s = store();
  const std::string url = server.media("clips/idle.mp4") + "?sig=1";
  auto path = player::fetch_file(s, url);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, canvas_ / "files" / player::file_name(url));
  EXPECT_EQ(pondel_test::read(*path), bytes_of(150'000, 1));
  EXPECT_NE(server.log().find("ua=pondel-player-windows/0.0.0"), std::string::npos);

  // Another signature of the same file is already kept: no second download.
  auto again = player::resolve(&s, server.media("clips/idle.mp4") + "?sig=2");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, *path);
  // One request in the log proves that the second lookup was answered from the folder, since sig=1
  // and sig=2 lead to the same file name.
  EXPECT_EQ(count(server.log(), "GET /media/clips/idle.mp4"), 1);
  EXPECT_EQ(kept_names(), std::set<std::string>{player::file_name(url)});
}

TEST_F(Fetch, FaultsFailWithTheirTextsAndLeaveNothing) {
  using Kind = player::ContentError::Kind;
  struct Case {
    std::vector<std::string> switches;
    // Only the beginning is compared, because the texts that stop at a colon go on with details of
    // the failure.
    std::string error_start;
    Kind kind;
    net::HttpSettings settings;
  };
  // Short limits keep the slow cases quick: the first bounds the wait for a response, as its
  // expected text says, and the second cuts off an answer that trickles in.
  net::HttpSettings quick_first_byte;
  quick_first_byte.first_byte_timeout_ms = 500;
  net::HttpSettings quick_transfer;
  quick_transfer.transfer_timeout_ms = 800;
  // 404 and 500 are http_status, while a body that is empty, cut or of the wrong length is
  // network. An empty body fails although its status is 200.
  const std::vector<Case> cases = {
      {{"--media-status", "404"}, "idle.mp4 arrived incomplete (404)", Kind::http_status, {}},
      {{"--media-status", "500"}, "idle.mp4 arrived incomplete (500)", Kind::http_status, {}},
      {{"--empty"}, "idle.mp4 arrived incomplete (200)", Kind::network, {}},
      {{"--cut-after", "1000"}, "idle.mp4 arrived incomplete: ", Kind::network, {}},
      {{"--cut-after", "0"}, "idle.mp4 arrived incomplete: ", Kind::network, {}},
      {{"--wrong-length", "10"}, "idle.mp4 arrived incomplete: ", Kind::network, {}},
      {{"--delay", "3"},
       "idle.mp4 cannot be downloaded: no response within 500 ms",
       Kind::network,
       quick_first_byte},
      {{"--trickle", "0.05"}, "idle.mp4 arrived incomplete: ", Kind::network, quick_transfer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches.front());
    CanvasServer server(character_, c.switches);
    ASSERT_TRUE(server.running());
    auto s = store(c.settings);
    auto path = player::fetch_file(s, server.media("clips/idle.mp4"));
    ASSERT_FALSE(path);
    // substr takes what there is when the text is shorter, so a short text fails the comparison
    // instead of throwing.
    EXPECT_EQ(path.error().text.substr(0, c.error_start.size()), c.error_start)
        << path.error().text;
    EXPECT_EQ(path.error().kind, c.kind);
    EXPECT_TRUE(kept_names().empty());  // no .part left behind either
  }

  // Nobody listening.
  auto s = store();
  auto refused = player::fetch_file(s, "http://127.0.0.1:1/clips/idle.mp4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text.substr(0, 30), "idle.mp4 cannot be downloaded:");
  EXPECT_EQ(refused.error().kind, Kind::network);
}

// A body above the store's limit fails as soon as it passes the limit, and
// its temporary file goes with it: whether the server announces the length
// or sends without one, and whether such a body ends or never does.
TEST_F(Fetch, ABodyAboveTheLimitFailsAndLeavesNothing) {
  constexpr std::uint64_t limit = 1'000'000;
  struct Case {
    std::vector<std::string> switches;
    const char* file;
  };
  // One byte above the limit is the smallest body that must fail.
  pondel_test::write(character_ / "clips" / "big.mp4", bytes_of(limit + 1, 4));
  // The endless body can only pass if the store counts while it receives; waiting for the end
  // would hang the test.
  const std::vector<Case> cases = {
      {{}, "clips/big.mp4"},  // announced with Content-Length
      {{"--unsized-body", std::to_string(limit + 1)}, "clips/idle.mp4"},
      {{"--unsized-body", std::to_string(8 * limit)}, "clips/idle.mp4"},
      {{"--unsized-body", "-1"}, "clips/idle.mp4"},  // never ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches.empty() ? "with a length" : c.switches.back());
    CanvasServer server(character_, c.switches);
    ASSERT_TRUE(server.running());
    auto s = store({}, limit);
    auto path = player::fetch_file(s, server.media(c.file));
    ASSERT_FALSE(path);
    const std::string name = player::display_name(server.media(c.file));
    EXPECT_EQ(path.error().text, name + " gave more than 1000000 bytes");
    // Too many bytes are blamed on the delivery, unlike the broken transfers of the test before,
    // which count as network.
    EXPECT_EQ(path.error().kind, player::ContentError::Kind::bad_delivery);
    EXPECT_TRUE(kept_names().empty());
  }
  // At the limit itself the file is kept, with or without a length.
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, std::vector<std::string>{"--unsized-body", "1000000"}}) {
    // Exactly 1000000 bytes, because the limit itself is still allowed.
    pondel_test::write(character_ / "clips" / "big.mp4", bytes_of(limit, 4));
    CanvasServer server(character_, switches);
    auto s = store({}, limit);
    auto path = player::fetch_file(s, server.media("clips/big.mp4"));
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(fs::file_size(*path), limit);
    // Removed so that the second pass starts without the file.
    fs::remove(*path);
  }
  // The default limit is 256 * 1024 * 1024. Reading it makes no request, so a null client is
  // enough here.
  EXPECT_EQ(player::KeptStore(canvas_, nullptr).max_file_bytes(), 268'435'456u);
}

TEST_F(Fetch, TwoThreadsOneDownload) {
  // The held-back answer keeps the first download running while the second thread asks for the
  // same file.
  CanvasServer server(character_, {"--delay", "0.4"});
  ASSERT_TRUE(server.running());
  auto s = store();
  const std::string url = server.media("clips/idle.mp4");
  // A default std::expected would hold an empty path and look like a success. Starting from an
  // error means that each thread has to store a path for the test to pass.
  std::expected<fs::path, player::ContentError> a = std::unexpected(player::ContentError{});
  std::expected<fs::path, player::ContentError> b = std::unexpected(player::ContentError{});
  std::thread ta([&] { a = player::fetch_file(s, url + "?sig=a"); });
  std::thread tb([&] { b = player::fetch_file(s, url + "?sig=b"); });
  // Both joins come before the first ASSERT, which returns from the test on failure: destroying a
  // joinable thread would end the program. After them a and b can be read without a lock.
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(pondel_test::read(*a), bytes_of(150'000, 1));
  EXPECT_EQ(count(server.log(), "GET /media/clips/idle.mp4"), 1);
}

// BASE marks where the server's address goes, since its port is known only at run time. Three
// media files are referenced, one of them with a signature.
constexpr const char* delivery_for =
    R"({"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1,
  "initialNode":"idle","nodes":[{"id":"idle"}],"edges":[
  {"id":"e1","source":"idle","target":"idle","isLoop":true,"duration":1,
   "videos":{"av1":"BASE/media/clips/idle.mp4?sig=1"},"sound":{"url":"BASE/media/boop.mp3"}},
  {"id":"e2","source":"idle","target":"idle","isLoop":true,"duration":1,
   "videos":{"av1":"BASE/media/clips/wave.mp4"}}]}})";

// Each round searches from the beginning again, so the loop ends only if base does not itself
// contain BASE. The 4 is the length of that word.
std::string delivery_at(const std::string& base) {
  std::string text = delivery_for;
  for (std::size_t at = text.find("BASE"); at != std::string::npos; at = text.find("BASE")) {
    text.replace(at, 4, base);
  }
  return text;
}

TEST_F(Fetch, KeepReleaseCommitsWithReleaseJson) {
  CanvasServer server(character_, {});
  ASSERT_TRUE(server.running());
  auto s = store();
  const std::string text = delivery_at(server.base());
  auto kept = player::keep_release(s, text, "r1", 4);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->release_id, "r1");
  EXPECT_EQ(kept->number, 4u);
  // The three are idle.mp4, wave.mp4 and boop.mp3.
  EXPECT_EQ(kept_names().size(), 3u);
  const auto file = player::read_kept_release(canvas_);
  if (!file) FAIL() << "no release.json";
  EXPECT_EQ(file->release_id, "r1");
  const auto loaded = player::load_kept_release(canvas_);
  if (!loaded) FAIL() << "not loaded";
  EXPECT_EQ(loaded->delivery_text, kept->delivery_text);
  // The kept text no longer points at the server.
  EXPECT_EQ(kept->delivery_text.find("http://"), std::string::npos);

  // Keeping it again downloads nothing.
  const int gets = count(server.log(), "GET /media/");
  ASSERT_TRUE(player::keep_release(s, text, "r1", 4));
  EXPECT_EQ(count(server.log(), "GET /media/"), gets);

  // A delivery that cannot be parsed must fail before release.json is touched, so r1 is still the
  // kept release below.
  const auto unreadable = player::keep_release(s, "{oops", "r2", 5);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().text.find(" at line 1 column "), std::string::npos);
  EXPECT_EQ(unreadable.error().kind, player::ContentError::Kind::bad_delivery);
  const auto still = player::read_kept_release(canvas_);
  if (!still) FAIL() << "no release.json";
  EXPECT_EQ(still->release_id, "r1");
}

TEST_F(Fetch, AFailedKeepLeavesThePreviousRelease) {
  {
    CanvasServer server(character_, {});
    auto s = store();
    ASSERT_TRUE(player::keep_release(s, delivery_at(server.base()), "r1", 1));
  }
  const std::string before = pondel_test::read(canvas_ / "release.json");
  // With wave.mp4 gone, keeping r2 has to download it and meets the 404. The host x works because
  // the name does not depend on the host.
  fs::remove(canvas_ / "files" / player::file_name("http://x/media/clips/wave.mp4"));
  CanvasServer broken(character_, {"--media-status", "404", "--fault-file", "clips/wave.mp4"});
  auto s = store();
  auto kept = player::keep_release(s, delivery_at(broken.base()), "r2", 2);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text, "wave.mp4 arrived incomplete (404)");
  // Compared byte for byte: a keep that fails on one file must not write release.json at all.
  EXPECT_EQ(pondel_test::read(canvas_ / "release.json"), before);
  EXPECT_FALSE(player::load_kept_release(canvas_));  // a file of it is missing now
}

TEST_F(Fetch, KilledInTheMiddleOfKeepingLeavesOnlyPartFiles) {
  {
    CanvasServer server(character_, {});
    auto s = store();
    ASSERT_TRUE(player::keep_release(s, delivery_at(server.base()), "r1", 1));
  }
  const std::string before = pondel_test::read(canvas_ / "release.json");
  // The next release has a new, slow file.
  pondel_test::write(character_ / "clips" / "new.mp4", bytes_of(200'000, 9));
  CanvasServer slow(character_, {"--trickle", "0.01", "--fault-file", "clips/new.mp4"});
  std::string next = delivery_at(slow.base());
  // 14 is the length of clips/wave.mp4. The other two files are already kept, so the new clip is
  // the one left to download.
  next.replace(next.find("clips/wave.mp4"), 14, "clips/new.mp4");

  // The keep runs in a child process so that it can be killed for real, with no destructor or
  // handler getting a chance to tidy up.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto s = store();
    (void)player::keep_release(s, next, "r2", 2);
    // _exit skips destructors and exit handlers; otherwise the child would stop the parent's
    // server, delete its folder and go on as a second test run.
    _exit(0);
  }
  bool partial = false;
  // Waits up to 400 rounds of 10 ms, about 4 s, for the first .part file, which shows that the
  // download is under way.
  for (int i = 0; i < 400 && !partial; ++i) {
    for (const std::string& name : kept_names()) {
      if (name.ends_with(".part")) partial = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Killed and reaped before the assertions, so no child is left behind when one of them fails.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(partial);
  // A child that had finished the keep would have exited with 0 instead of dying by the signal, so
  // this proves that it was stopped midway.
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(pondel_test::read(canvas_ / "release.json"), before);
  const std::string new_name = player::file_name(slow.media("clips/new.mp4"));
  // The final name must not exist yet, as a half-written file under it would pass for a kept one.
  EXPECT_FALSE(kept_names().contains(new_name));
  ASSERT_TRUE(player::load_kept_release(canvas_));

  // Opening the store again, as the next start does, prunes the leftover.
  {
    auto s = store();
    for (const std::string& name : kept_names())
      EXPECT_FALSE(name.ends_with(".part")) << name;
    // The three files of r1 stay, so pruning takes the leftover and nothing that is in use.
    EXPECT_EQ(kept_names().size(), 3u);
  }
}

}  // namespace
