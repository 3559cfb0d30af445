// The release check: URL composition, the exchange against the loopback
// canvas server, and the reading of a delivery into the Library.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "canvas_server.hpp"
#include "player/fetch.hpp"
#include "player/library.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pondel_test::CanvasServer;

// request_url compares whole parameter names and appends what the canvas URL lacks, target before
// formats. Parameters already there keep their place and value.
TEST(RequestUrl, AddsOnlyWhatIsMissing) {
  struct Case {
    const char* canvas;
    const char* url;
  };
  // A bare target without a value counts as present, while targets is another name, so that row
  // gets both additions. The additions go before the fragment, and a question mark behind the #
  // starts no query. An existing ?, even with nothing after it, makes the joining sign an &.
  const Case cases[] = {
      {"https://a/v1/canvases/c/delivery",
       "https://a/v1/canvases/c/delivery?target=windows&formats=av1"},
      {"https://a/d?target=mac", "https://a/d?target=mac&formats=av1"},
      {"https://a/d?formats=hevc&x=1", "https://a/d?formats=hevc&x=1&target=windows"},
      {"https://a/d?targets=1", "https://a/d?targets=1&target=windows&formats=av1"},
      {"https://a/d?target", "https://a/d?target&formats=av1"},
      {"https://a/d#frag", "https://a/d?target=windows&formats=av1#frag"},
      {"https://a/d?k=v#frag?x", "https://a/d?k=v&target=windows&formats=av1#frag?x"},
      {"https://a/d?", "https://a/d?&target=windows&formats=av1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.canvas);
    EXPECT_EQ(player::request_url(c.canvas, "windows"), c.url);
  }
}

// The result is milliseconds since 1970 in UTC, or nullopt for text that breaks the form, has a
// field out of range or names a moment before 1970.
TEST(Expiry, ParsesExactlyTheGivenForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // An offset is taken off: 14:34:56+02:00 and 10:04:56-02:30 are both 12:34:56Z. Second 60 is
  // accepted and runs over, so 2016-12-31T23:59:60Z equals midnight of 2017-01-01. Digits past the
  // third of a fraction change nothing here, but a dot needs at least one digit.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:34:56Z", 1709210096000},
      {"2024-02-29t12:34:56z", 1709210096000},
      {"2024-02-29T12:34:56.789Z", 1709210096789},
      {"2024-02-29T12:34:56.7891234Z", 1709210096789},
      {"2024-02-29T14:34:56+02:00", 1709210096000},
      {"2024-02-29T10:04:56-02:30", 1709210096000},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"1970-01-01T00:00:00+01:00", std::nullopt},  // before 1970
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-01-01T00:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(player::parse_expiry(c.text), c.ms);
  }
}

TEST(ReadLibrary, ReadsTheCatalogue) {
  const auto library = player::read_library(R"({
    "deliverySchemaVersion": 1,
    "deliveryAccess": {"urlMode": "signed", "signedUrlExpiresAt": "2024-02-29T12:34:56Z"},
    "runtimeGraph": {"runtimeGraphSchemaVersion": 1, "initialNode": "idle", "autoPlay": false,
      "capabilities": {"drag": true},
      "nodes": [{"id": "idle", "transparentThumbnailUrl": "https://h/idle.png"}, {"id": "walk"}],
      "edges": [{"id": "e1", "source": "idle", "target": "walk", "isLoop": false, "duration": 1.25,
                 "hasAudio": true, "movement": [1, 2],
                 "videos": {"av1": "https://h/e1.mp4",
                            "variants": {"512": {"av1": "https://h/512.mp4"}, "64": {"av1": "https://h/64.mp4"},
                                         "128": {"hevc": "https://h/128.hevc"}, "big": {"av1": "x"}}},
                 "sound": {"url": "https://h/s.mp3", "volume": 3, "loop": true}},
                {"id": "e2", "source": "walk", "target": "walk", "isLoop": true, "duration": 2,
                 "sound": {"volume": 0.5}}]}})");
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->initial_node, "idle");
  EXPECT_FALSE(library->auto_play);
  // The optional is tested with a plain if because the next check dereferences it. FAIL returns
  // from the test, so an absent value ends here instead of being read.
  const std::optional<json::Value>& capabilities = library->capabilities;
  if (!capabilities) FAIL() << "no capabilities";
  EXPECT_EQ(json::write_compact(*capabilities), R"({"drag":true})");
  // walk has no transparentThumbnailUrl, so it gets no entry rather than an empty one.
  EXPECT_EQ(library->stills, (std::map<std::string, std::string>{{"idle", "https://h/idle.png"}}));
  EXPECT_TRUE(library->signed_urls);
  EXPECT_EQ(library->signed_url_expires_ms, 1709210096000);

  const player::Clip& e1 = library->clips.at("e1");
  EXPECT_EQ(e1.source, "idle");
  EXPECT_EQ(e1.target, "walk");
  // The delivery gives seconds and the clip holds milliseconds: 1.25 becomes 1250.
  EXPECT_EQ(e1.duration_ms, 1250u);
  EXPECT_TRUE(e1.has_audio);
  EXPECT_EQ(e1.file, "https://h/e1.mp4");
  // Sizes are ordered as numbers, so 64 comes before 512, which text order would turn round. 128
  // offers no av1 and big is not a number, so both are left out.
  EXPECT_EQ(e1.variants, (std::vector<std::pair<std::uint32_t, std::string>>{
                             {64, "https://h/64.mp4"}, {512, "https://h/512.mp4"}}));
  const std::optional<player::ClipSound>& sound = e1.sound;
  if (!sound) FAIL() << "no sound";
  // The delivered volume of 3 is brought down to 1.
  EXPECT_EQ(sound->volume, 1.0F);
  EXPECT_TRUE(sound->looping);
  ASSERT_TRUE(e1.movement);

  const player::Clip& e2 = library->clips.at("e2");
  EXPECT_TRUE(e2.looping);
  EXPECT_FALSE(e2.sound);  // no url
  EXPECT_FALSE(e2.file);
}

// A wrong type in the optional autoPlay falls back to its default, while a broken graph refuses
// the whole delivery.
TEST(ReadLibrary, DefaultsAndRefusals) {
  const auto plain = player::read_library(
      R"({"runtimeGraph": {"nodes": [], "edges": [], "autoPlay": "no"},
          "deliveryAccess": {"signedUrlExpiresAt": "2024-02-29T12:34:56Z"}})");
  ASSERT_TRUE(plain) << plain.error();
  // autoPlay is a string here, so the default true stands. Without urlMode the links count as
  // unsigned, and the expiry is dropped although its text is valid.
  EXPECT_TRUE(plain->auto_play);
  EXPECT_FALSE(plain->signed_urls);
  EXPECT_FALSE(plain->signed_url_expires_ms);

  EXPECT_EQ(player::read_library(R"({"runtimeGraph": {"nodes": [{}], "edges": []}})").error(),
            "a node has no id");
  EXPECT_EQ(
      player::read_library(R"({"runtimeGraph": {"nodes": [], "edges": [{"id": 3}]}})").error(),
      "an edge has no id");
  // The first text is broken JSON and the others are valid JSON of the wrong shape, yet the error
  // must carry a position in both cases.
  for (const char* text :
       {"{", "[]", R"({"runtimeGraph": []})", R"({"runtimeGraph": {"edges": []}})"}) {
    SCOPED_TRACE(text);
    const auto refused = player::read_library(text);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(" at line "), std::string::npos) << refused.error();
  }
}

// Given to the server and to the request alike, so the key check passes unless a test changes one
// side. The failure tests also search for it in what the player reports.
constexpr const char* secret_key = "sk-live-0123456789-secret";

// Each test gets its own folder with a one-clip character and starts its own servers on it. http_
// is for checks that run on the test's thread; start_check is handed a client of its own.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    character_ = dir_.path() / "character";
    fs::create_directories(character_);
    pondel_test::write(character_ / "idle.mp4", std::string(1000, 'v'));
    // runtimeGraph stands first here while the returned text must begin with
    // deliverySchemaVersion, which shows that the keys get sorted. The clip is named by a relative
    // path and has to come back as a URL on the server.
    pondel_test::write(character_ / "delivery.json",
                       R"({"runtimeGraph": {"runtimeGraphSchemaVersion": 1, "initialNode": "idle",
                             "nodes": [{"id": "idle"}],
                             "edges": [{"id": "e1", "videos": {"av1": "idle.mp4"}}]},
                           "deliverySchemaVersion": 1})");
  }
  // The URL is built from base() because the port is known only once the server runs. The path and
  // the install id are the ones the request log is later searched for.
  static player::FetchConfig config(const CanvasServer& server, std::string key = secret_key) {
    return {server.base() + "/v1/canvases/c1/delivery", std::move(key),
            "0123abcd-0123-4567-89ab-0123456789ab", "windows"};
  }
  player::CanvasResult check(const CanvasServer& server, std::string key = secret_key) const {
    return player::check_release(config(server, std::move(key)), http_);
  }
  // std::get throws on a success, so callers check holds_alternative first, or call this in the
  // message of a failed assertion, which is evaluated only when the assertion fails.
  static const player::CanvasFailure& failure(const player::CanvasResult& r) {
    return std::get<player::CanvasFailure>(r);
  }

  pondel_test::TempDir dir_;
  fs::path character_;
  net::HttpClient http_;
};

TEST_F(Exchange, ASuccessfulCheck) {
  CanvasServer server(character_, {"--key", secret_key, "--release-id", "rel-7", "--number", "7"});
  ASSERT_TRUE(server.running());
  // Atomic because the callback may run on the check's thread while the test's thread reads the
  // count.
  std::atomic<int> wakes{0};
  player::CheckThread check = player::start_check(
      config(server), [&] { ++wakes; }, std::make_shared<net::HttpClient>());
  // receive waits for the check to deliver, so no sleep is needed.
  const std::optional<player::CanvasResult> result = check.results()->receive();
  if (!result) FAIL() << "no result";
  ASSERT_TRUE(std::holds_alternative<player::CanvasSuccess>(*result)) << failure(*result).text;
  const auto& ok = std::get<player::CanvasSuccess>(*result);
  EXPECT_EQ(ok.release_id, "rel-7");
  EXPECT_EQ(ok.number, 7u);
  // Compact with sorted keys, media references on the server.
  EXPECT_EQ(ok.delivery_text.substr(0, 26), R"({"deliverySchemaVersion":1)");
  EXPECT_NE(ok.delivery_text.find(server.media("idle.mp4") + "?sig=1"), std::string::npos);
  // The wake follows the result, so having the result does not prove that the wake has happened.
  // Joining the thread does, and makes the count final.
  check.stop_and_join();
  EXPECT_EQ(wakes.load(), 1);  // after the result was sent
  const std::string log = server.log();
  EXPECT_NE(log.find("GET /v1/canvases/c1/delivery?target=windows&formats=av1 "
                     "install-id=0123abcd-0123-4567-89ab-0123456789ab"),
            std::string::npos)
      << log;
}

// Dropping the handle of a check that waits for a slow server stops the
// request (the server would answer after 20 s) and joins the thread.
TEST_F(Exchange, DroppingTheHandleStopsAWaitingCheck) {
  CanvasServer server(character_, {"--key", secret_key, "--delivery-delay", "20"});
  ASSERT_TRUE(server.running());
  // Declared outside the block so that the channel can still be read after the handle is gone.
  std::shared_ptr<base::Channel<player::CanvasResult>> results;
  std::atomic<int> wakes{0};
  {
    player::CheckThread check = player::start_check(
        config(server), [&] { ++wakes; }, std::make_shared<net::HttpClient>());
    results = check.results();
    // Gives the request time to reach the server, which holds its answer back far longer, so the
    // drop at the closing brace meets a waiting request.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // try_receive does not wait: dropping the handle has joined the thread, so the result must
  // already be in the channel.
  const std::optional<player::CanvasResult> result = results->try_receive();
  if (!result) FAIL() << "the thread ended without a result";
  ASSERT_TRUE(std::holds_alternative<player::CanvasFailure>(*result));
  EXPECT_EQ(failure(*result).text, "the request was stopped");
  EXPECT_EQ(wakes.load(), 1);
}

TEST_F(Exchange, TargetAlreadyInTheCanvasUrlIsKept) {
  CanvasServer server(character_, {"--key", secret_key});
  auto c = config(server);
  // The config asks for windows, but the target in the URL wins and formats alone is added.
  c.canvas_url += "?target=mac";
  ASSERT_TRUE(std::holds_alternative<player::CanvasSuccess>(player::check_release(c, http_)));
  EXPECT_NE(server.log().find("delivery?target=mac&formats=av1 "), std::string::npos);
}

// A number that cannot be used leaves the field empty, and the check still succeeds. 3.0 is
// refused for its form although its value is whole. The last row is the largest 64-bit value,
// which a detour through double would round.
TEST_F(Exchange, ReleaseNumbers) {
  for (const auto& [given, expected] :
       std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"3", 3},
           {"3.0", std::nullopt},
           {"-1", std::nullopt},
           {"\"3\"", std::nullopt},
           {"null", std::nullopt},
           {"18446744073709551615", 18446744073709551615u}}) {
    SCOPED_TRACE(given);
    CanvasServer server(character_, {"--key", secret_key, "--number", given});
    const auto result = check(server);
    ASSERT_TRUE(std::holds_alternative<player::CanvasSuccess>(result));
    EXPECT_EQ(std::get<player::CanvasSuccess>(result).number, expected);
  }
}

TEST_F(Exchange, Failures) {
  const fs::path html = dir_.path() / "page.html";
  // 24 bytes: 6 for the opening tag, 11 for the word and 7 for the closing tag, the size named in
  // the expected text.
  pondel_test::write(html, "<html>maintenance</html>");
  const fs::path no_delivery = dir_.path() / "no-delivery.json";
  // Valid JSON, but delivery is an array instead of an object, so the refusal is about the shape
  // and not the syntax.
  pondel_test::write(no_delivery, R"({"data": {"delivery": []}})");
  const fs::path huge = dir_.path() / "huge.json";
  // One byte over the limit. Blanks alone are no JSON either, so the expected text shows that the
  // size is what stops it.
  pondel_test::write(huge, std::string(player::max_canvas_body + 1, ' '));
  struct Case {
    std::vector<std::string> switches;
    std::string text;
    std::optional<long> status;
    std::string message;
  };
  // The rows with a bad body leave status empty; those with an HTTP error fill it. In the last row
  // the server repeats the app key, and both text and message must show (app key) in its place.
  const std::vector<Case> cases = {
      {{"--delivery-body", html.string()}, "the canvas URL gave no JSON (24 bytes)", {}, ""},
      {{"--delivery-body", no_delivery.string()}, "the canvas URL gave no delivery", {}, ""},
      {{"--delivery-body", huge.string()}, "the canvas URL gave more than 33554432 bytes", {}, ""},
      {{"--status", "403", "--message", "m"}, "the canvas URL answered 403: m", 403, "m"},
      {{"--status", "403"}, "the canvas URL answered 403", 403, ""},
      {{"--status", "503", "--message", std::string("leaked ") + secret_key},
       "the canvas URL answered 503: leaked (app key)",
       503,
       "leaked (app key)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The matching key goes first so that no case ends early in a refusal of the key.
    std::vector<std::string> switches = {"--key", secret_key};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    CanvasServer server(character_, switches);
    const auto result = check(server);
    ASSERT_TRUE(std::holds_alternative<player::CanvasFailure>(result));
    EXPECT_EQ(failure(result).text, c.text);
    EXPECT_EQ(failure(result).status, c.status);
    EXPECT_EQ(failure(result).message, c.message);
  }
}

TEST_F(Exchange, TheAppKeyNeverShowsInAFailure) {
  CanvasServer server(character_, {"--key", "another-key"});
  const auto wrong = check(server);
  ASSERT_TRUE(std::holds_alternative<player::CanvasFailure>(wrong));
  EXPECT_EQ(failure(wrong).text, "the canvas URL answered 401: invalid app key");

  // A line break would end the header line and turn the rest into another header. The key must be
  // refused with its own text, and the log must show no such header.
  const std::string bad_key = std::string(secret_key) + "\r\nX-Injected: 1";
  const auto invalid = check(server, bad_key);
  ASSERT_TRUE(std::holds_alternative<player::CanvasFailure>(invalid));
  EXPECT_EQ(failure(invalid).text, "the app key is not a valid HTTP header value");
  EXPECT_EQ(server.log().find("X-Injected"), std::string::npos);

  auto unreachable = config(server);
  // Nothing is expected to listen on port 1, so the connection fails while the key stands in the
  // URL, where an error text quoting the URL would repeat it.
  unreachable.canvas_url = std::string("http://127.0.0.1:1/") + secret_key;
  const auto gone = player::check_release(unreachable, http_);
  ASSERT_TRUE(std::holds_alternative<player::CanvasFailure>(gone));
  EXPECT_EQ(failure(gone).text.find(secret_key), std::string::npos) << failure(gone).text;
  // An empty text would pass the search for the key as well, so some text is required.
  EXPECT_FALSE(failure(gone).text.empty());
}

}  // namespace
