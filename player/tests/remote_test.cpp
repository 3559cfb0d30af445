// The release check and keeping over real http and https, against the
// servers that tools/canvas-server/with_servers.py starts around this
// program (also under Wine, where TLS is Schannel's).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "player/fetch.hpp"
#include "player/install_id.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/open.hpp"
#include "player/release.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
  return value == nullptr ? std::string() : std::string(value);
}

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("PONDEL_TEST_HTTP_BASE").empty()) {
      GTEST_SKIP() << "run through tools/canvas-server/with_servers.py";
    }
  }

  // The release check, then keeping, as the app does them.
  static std::expected<player::KeptRelease, std::string> keep(const std::string& api_base,
                                                              const std::string& ca_file,
                                                              const fs::path& base) {
    net::HttpSettings settings;
    settings.ca_file = ca_file;
    auto http = std::make_shared<const net::HttpClient>(settings);
    const std::string url = player::canvas_url({api_base, env("PONDEL_TEST_KEY"), "c1"});
    const player::FetchConfig config{url, env("PONDEL_TEST_KEY"), player::install_id(base),
                                     "windows"};
    const player::CanvasResult result = player::check_release(config, *http);
    if (const auto* failure = std::get_if<player::CanvasFailure>(&result)) {
      return std::unexpected(failure->text);
    }
    const auto& success = std::get<player::CanvasSuccess>(result);
    player::KeptStore store(player::canvas_folder(base, url), http);
    auto kept = player::keep_release(store, success.delivery_text, success.release_id,
                                     success.number.value_or(0));
    if (!kept) return std::unexpected(std::move(kept.error().text));
    return std::move(*kept);
  }

  pondel_test::TempDir dir_;
};

TEST_F(Remote, KeepsTheDeliveryAndItsMediaFile) {
  struct Case {
    const char* what;
    std::string api_base;
    std::string ca_file;
  };
  const Case cases[] = {
      {"http", env("PONDEL_TEST_HTTP_BASE"), ""},
      {"https, certificate signed by the given CA", env("PONDEL_TEST_HTTPS_BASE"),
       env("PONDEL_TEST_CA")},
  };
  const std::string media = pondel_test::read(env("PONDEL_TEST_MEDIA"));
  ASSERT_EQ(media.size(), 50'000U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = dir_.path() / c.what;
    auto kept = keep(c.api_base, c.ca_file, base);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->release_id, "r1");
    EXPECT_EQ(kept->number, 1U);

    const std::string url = player::canvas_url({c.api_base, "", "c1"});
    const fs::path files = player::files_folder(player::canvas_folder(base, url));
    const auto names = pondel_test::names(files);
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names.begin()->ends_with(".mp4")) << *names.begin();
    EXPECT_EQ(pondel_test::read(files / *names.begin()), media);
    // The local delivery names the kept file, not the server.
    EXPECT_NE(kept->delivery_text.find(*names.begin()), std::string::npos);
    EXPECT_EQ(kept->delivery_text.find("/media/"), std::string::npos);
  }
}

// With a CA given, a server certificate it did not sign, or one for another
// name, is refused before any request is sent.
TEST_F(Remote, RefusesACertificateTheGivenCaDidNotSignOrThatNamesAnotherHost) {
  const std::string https = env("PONDEL_TEST_HTTPS_BASE");
  std::string by_address = https;
  by_address.replace(by_address.find("localhost"), 9, "127.0.0.1");
  struct Case {
    const char* what;
    std::string api_base;
    std::string ca_file;
  };
  const Case cases[] = {
      {"another CA", https, env("PONDEL_TEST_OTHER_CA")},
      {"the address instead of localhost", by_address, env("PONDEL_TEST_CA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = dir_.path() / c.what;
    auto kept = keep(c.api_base, c.ca_file, base);
    ASSERT_FALSE(kept);
    // A refusal for the certificate, not for an unreachable server.
    std::string text = kept.error();
    std::ranges::transform(text, text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(text.find("cert"), std::string::npos) << kept.error();
    EXPECT_EQ(kept.error().find(env("PONDEL_TEST_KEY")), std::string::npos);
    const std::string url = player::canvas_url({c.api_base, "", "c1"});
    EXPECT_FALSE(fs::exists(player::canvas_folder(base, url)));
  }
}

// The player opened as the app opens it, with nothing kept: its first check
// and keep job run on their threads against the server, and the next start
// plays the kept release without asking first.
TEST_F(Remote, AnOpenedPlayerChecksAndKeepsItsRelease) {
  const std::string api_base = env("PONDEL_TEST_HTTP_BASE");
  player::OpenSettings settings;
  settings.canvas = {api_base, env("PONDEL_TEST_KEY"), "c1"};
  settings.environment = [](std::string_view) { return std::optional<std::string>(); };
  settings.base = dir_.path();
  settings.width = 100;
  settings.height = 100;
  settings.audio_output = false;
  {
    player::Player p = player::open_player(settings);
    EXPECT_FALSE(p.playable());
    p.mark_shell_started();
    p.refresh_step();
    // Up to a minute: the real clock runs, and nothing here ends the test sooner.
    for (int i = 0; i < 6000 && (p.refreshing() || !p.refresh_due()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      p.pump();
      p.advance_slots();
      p.refresh_step();
    }
    EXPECT_FALSE(p.refreshing());
    EXPECT_TRUE(p.playable());
    for (const player::PlayerReport& r : p.take_reports()) {
      if (const auto* e = std::get_if<player::Error>(&r)) {
        // The served file is no clip: only the clip may fail.
        EXPECT_EQ(e->code, "clip_failed") << e->detail;
      }
    }
    EXPECT_TRUE(p.refresh_due());
  }
  const player::OpenedConfig config = player::settle_open_config(settings);
  const auto kept = player::load_kept_release(config.canvas_folder);
  if (!kept) {
    FAIL() << "nothing kept";
  }
  EXPECT_EQ(kept->release_id, "r1");
  player::Player again = player::open_player(settings);
  EXPECT_TRUE(again.playable());
}

}  // namespace
