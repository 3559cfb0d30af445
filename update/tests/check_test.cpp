// One whole update check against the loopback canvas server, over http and
// https: the feed and the installer are files of the server's folder.
#include "update/check.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_server.hpp"
#include "installer_image.hpp"
#include "temp_dir.hpp"

namespace {

using pondel_test::CanvasServer;
using pondel_test::TempDir;

// `dir` must stay the first member: the three paths are built from it by their initialisers, and
// members are initialised in the order they are declared. The files live as long as this object
// does.
struct Certificates {
  TempDir dir;
  std::filesystem::path ca = dir.path() / "ca.pem";
  std::filesystem::path cert = dir.path() / "server.pem";
  std::filesystem::path key = dir.path() / "server.key";
  bool made = false;

  Certificates() {
    // A CA and a localhost certificate it signs, made with the openssl tool.
    const std::string d = dir.path().string();
    // Appended to each openssl command separately, because a redirection covers only the command
    // it follows.
    const std::string quiet = " >/dev/null 2>&1";
    // The steps run in one shell, joined by &&: make the CA, make the server's key and request,
    // write the extensions, sign the request. The extension file is needed because TLS clients
    // match the host against subjectAltName. The doubled backslashes leave \n in the script for
    // printf to turn into line breaks. The folder is quoted, so a space in its path does no harm.
    const std::string script =
        "cd '" + d + "' && " +
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=pondel test ca' "
        "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign" +
        quiet + " && " +
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key "
        "-out server.csr" +
        quiet + " && " +
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > server.ext && " +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile server.ext -out server.pem" +
        quiet;
    // The status is zero only if every step of the chain succeeded, so a missing openssl tool
    // shows up as `made` being false. SetUp turns that into a test failure.
    made =
        std::system(script.c_str()) == 0;  // NOLINT(concurrency-mt-unsafe): one thread, at set-up
  }
};

// The static local is built on the first call and shared from then on, so the keys are generated
// once per run. It is asked for only by the https variants; the http ones do not need the openssl
// tool.
const Certificates& certificates() {
  static const Certificates certs;
  return certs;
}

// An installer whose version record says `version`.
std::string installer_bytes(std::size_t size, std::string_view version = "0.2.3") {
  // `size` is a minimum, since the image is padded up to it but never cut. installer_bytes(10)
  // still gives a complete executable of 1,024 bytes: 512 of headers and a resource section
  // rounded up to 512.
  return pondel_test::installer_image_of(version, size);
}

// A signed installer and a feed served from one folder.
class Release {
 public:
  // Every Release has a key pair of its own. The seed must be declared before the key, which is
  // computed from it during initialisation.
  update::Seed seed = update::new_seed();
  update::PublicKey key = update::public_key_of(seed);
  // The folder the server publishes; `data` is the client's side. Keeping them apart lets
  // downloads() show only what the check itself stored.
  TempDir folder;
  TempDir data;
  // Filled by check(), one entry per log line, and never cleared here.
  std::vector<std::string> logged;

  std::string signature_of(const std::string& bytes) const {
    return update::to_base64(update::sign(std::as_bytes(std::span(bytes)), seed));
  }

  // Publishes `bytes` as media/NAME with the item's own length and signature.
  std::string item(const std::string& version, const std::string& name, const std::string& bytes,
                   const std::string& base, std::string length = "", std::string signature = "",
                   const std::string& os = "windows-x64") const {
    pondel_test::write(folder.path() / name, bytes);
    // An empty length or signature stands for the true one. Tests pass their own to make the feed
    // disagree with the file while everything else stays correct.
    if (length.empty()) length = std::to_string(bytes.size());
    if (signature.empty()) signature = signature_of(bytes);
    return "<item><title>" + version + "</title><sparkle:version>" + version +
           R"(</sparkle:version><enclosure url=")" + base + "/media/" + name + R"(" length=")" +
           length + R"(" type="application/octet-stream" sparkle:os=")" + os +
           R"(" sparkle:edSignature=")" + signature + R"("/></item>)";
  }

  // Replaces the whole feed. The items contain the server's address, so the order in a test is:
  // start the server, build the items, publish, then check.
  void publish(const std::string& items) const {
    pondel_test::write(folder.path() / "appcast.xml",
                       R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="urn:test:sparkle-namespace"><channel>)" +
                           items + "</channel></rss>");
  }

  update::CheckResult check(const std::string& feed_url, const net::HttpClient& http,
                            std::uint64_t max_bytes = update::build_max_update_bytes()) {
    // The running version is fixed at 0.2.2, so an item must be above that to count as an update.
    // The public key is that of this release's seed, which makes a signature by another seed
    // invalid.
    update::CheckSettings settings;
    settings.max_bytes = max_bytes;
    settings.feed_url = feed_url;
    settings.public_key = key;
    settings.running = *update::parse_version("0.2.2");
    settings.download_folder = data.path() / "updates";
    return update::check_for_update(http, settings,
                                    [&](std::string_view line) { logged.emplace_back(line); });
  }

  std::set<std::string> downloads() const { return pondel_test::names(data.path() / "updates"); }
};

struct Transport {
  const char* name;
  bool https;
};

// Each test runs once per transport. The helpers hide the difference, so a test body only has to
// pass its server switches through switches(), take addresses from base() and build the client
// from settings_.
class UpdateCheck : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    if (GetParam().https) {
      // A fatal failure in SetUp keeps the test body from running, so missing certificates are
      // reported here and not as a puzzling connection error later.
      ASSERT_TRUE(certificates().made);
      // The test CA is not in the system's store, so the client has to be pointed at it to accept
      // the server's certificate.
      settings_.ca_file = certificates().ca.string();
    }
  }
  static std::vector<std::string> switches(std::vector<std::string> more = {}) {
    if (GetParam().https) {
      more.insert(more.end(), {"--cert", certificates().cert.string(), "--cert-key",
                               certificates().key.string()});
    }
    return more;
  }
  static std::string base(const CanvasServer& server) {
    if (!GetParam().https) return server.base();
    return "https://localhost:" + server.base().substr(server.base().rfind(':') + 1);
  }
  net::HttpSettings settings_;
};

TEST_P(UpdateCheck, DownloadsAndVerifiesTheNewestVersion) {
  Release release;
  const CanvasServer server(release.folder.path(), switches());
  ASSERT_TRUE(server.running());
  const net::HttpClient http(settings_);
  const std::string b = base(server);
  const std::string newest = installer_bytes(300'000);
  // Each of the other three items loses for a different reason: 0.2.1 is older than the running
  // 0.2.2, 0.9.0 is for another system, and 0.2.3-rc.1 is newer than 0.2.2 but below 0.2.3.
  release.publish(release.item("0.2.1", "old.exe", installer_bytes(10), b) +
                  release.item("0.2.3", "Tovi-0.2.3.exe", newest, b) +
                  release.item("0.9.0", "mac.pkg", installer_bytes(10), b, "", "", "macos") +
                  release.item("0.2.3-rc.1", "rc.exe", installer_bytes(10), b));
  const auto result = release.check(b + "/media/appcast.xml", http);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  const update::ReadyUpdate ready = result->value_or(update::ReadyUpdate{});
  EXPECT_EQ(ready.version.text(), "0.2.3");
  EXPECT_EQ(ready.installer, release.data.path() / "updates" / "update-installer.exe");
  EXPECT_EQ(pondel_test::read(ready.installer), newest);
  // One name in the folder also means that no partial or temporary file was left beside the
  // installer.
  EXPECT_EQ(release.downloads(), (std::set<std::string>{"update-installer.exe"}));
  // Only the feed and the chosen installer were fetched.
  const std::string log = server.log();
  EXPECT_NE(log.find("/media/Tovi-0.2.3.exe"), std::string::npos) << log;
  EXPECT_EQ(log.find("/media/mac.pkg"), std::string::npos) << log;
  EXPECT_EQ(log.find("/media/old.exe"), std::string::npos) << log;
  ASSERT_FALSE(release.logged.empty());
  EXPECT_EQ(release.logged.back(), "update check: version 0.2.3 downloaded and verified");
}

TEST_P(UpdateCheck, RefusesWhatDoesNotMatchAndKeepsNothing) {
  // The items are made by a function because they need the release and the server's address, which
  // exist only once the loop has set up the case. The lambdas capture nothing and so convert to
  // the plain function pointer.
  struct Case {
    const char* name;
    std::vector<std::string> server_switches;
    // Given the release, the server's base and the good bytes: the feed's items.
    std::string (*items)(Release&, const std::string&, const std::string&);
    const char* says;
  };
  const std::vector<Case> cases = {
      {"one byte changed",
       {},
       [](Release& r, const std::string& b, const std::string& good) {
         std::string tampered = good;
         // Flips one bit and keeps the length, so the size check cannot notice it. Byte 4096 lies
         // in the filler after the first 1,024 bytes, so the version record still reads 0.2.3 and
         // the signature is what must fail.
         tampered[4096] = static_cast<char>(tampered[4096] ^ 0x20);
         return r.item("0.2.3", "setup.exe", tampered, b, "", r.signature_of(good));
       },
       "the signature does not match"},
      {"the feed's length is short",
       {},
       [](Release& r, const std::string& b, const std::string& good) {
         // The signature is right for the file; only the length is off, 19,999 in the feed against
         // 20,000 bytes served. The next row is the same with 20,001.
         return r.item("0.2.3", "setup.exe", good, b, std::to_string(good.size() - 1));
       },
       "announces"},
      {"the feed's length is long",
       {},
       [](Release& r, const std::string& b, const std::string& good) {
         return r.item("0.2.3", "setup.exe", good, b, std::to_string(good.size() + 1));
       },
       "announces"},
      {"the server sends more than it announced",
       {"--wrong-length", "-10", "--fault-file", "setup.exe"},
       [](Release& r, const std::string& b, const std::string& good) {
         // Here the feed tells the truth and the server misbehaves. The fault is limited to
         // setup.exe so that the feed itself still arrives intact.
         return r.item("0.2.3", "setup.exe", good, b);
       },
       "the download of version 0.2.3 was refused"},
      {"the connection ends early",
       {"--cut-after", "1000", "--fault-file", "setup.exe"},
       [](Release& r, const std::string& b, const std::string& good) {
         return r.item("0.2.3", "setup.exe", good, b);
       },
       "the download of version 0.2.3 was refused"},
      {"the installer is missing",
       {},
       [](Release& r, const std::string& b, const std::string& good) {
         std::string item = r.item("0.2.3", "setup.exe", good, b);
         // item() has just written the file in order to describe it, so it can be removed only
         // afterwards. The feed then offers something the server does not have.
         std::filesystem::remove(r.folder.path() / "setup.exe");
         return item;
       },
       "HTTP status 404"},
      {"an older signed installer offered as newer",
       {},
       [](Release& r, const std::string& b, const std::string&) {
         // Length and signature are both correct for these bytes, so the signature check passes.
         // What gives the file away is the version record inside it, which must equal the version
         // the feed claims; otherwise an old signed installer could be offered under a new number.
         return r.item("0.2.3", "setup.exe", installer_bytes(20'000, "0.2.1"), b);
       },
       "the installer is version 0.2.1, the feed offers 0.2.3"},
      {"the running version's own installer offered as 9.9.9",
       {},
       [](Release& r, const std::string& b, const std::string&) {
         return r.item("9.9.9", "setup.exe", installer_bytes(20'000, "0.2.2"), b);
       },
       "the installer is version 0.2.2, the feed offers 9.9.9"},
      {"a signed file with no version record",
       {},
       [](Release& r, const std::string& b, const std::string& good) {
         // Cuts off the 512 bytes of headers, so the file no longer starts as an executable.
         // item() signs the shortened bytes, which leaves the missing headers as the only fault.
         return r.item("0.2.3", "setup.exe", good.substr(0x200), b);
       },
       "not a Windows executable"},
      {"signed by another key",
       {},
       [](Release& r, const std::string& b, const std::string& good) {
         // A valid signature over the right bytes, but made with a fresh seed whose public key the
         // client does not hold.
         const update::Seed other = update::new_seed();
         return r.item("0.2.3", "setup.exe", good, b, "",
                       update::to_base64(update::sign(std::as_bytes(std::span(good)), other)));
       },
       "the signature does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new release and server per case, so files and logs do not carry over. The server is
    // declared after the folder it serves and is therefore destroyed before it.
    Release release;
    const CanvasServer server(release.folder.path(), switches(c.server_switches));
    ASSERT_TRUE(server.running());
    const net::HttpClient http(settings_);
    const std::string b = base(server);
    release.publish(c.items(release, b, installer_bytes(20'000)));
    const auto result = release.check(b + "/media/appcast.xml", http);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.says), std::string::npos) << result.error();
    EXPECT_TRUE(release.downloads().empty());
  }
}

TEST_P(UpdateCheck, ALengthAboveTheCapIsNeverFetchedAndAnEndlessBodyIsCut) {
  constexpr std::uint64_t cap = 100'000;
  struct Case {
    const char* name;
    std::vector<std::string> server_switches;
    std::string length;
    const char* says;
    bool fetched;
  };
  // The length is what the feed claims; the real file has 20,000 bytes throughout. 2^63 is one
  // more than a signed 64-bit number can hold and must be seen as too large, not as negative. The
  // last row sits exactly at the cap, so it is accepted and fetched, and the body then has to be
  // stopped at 100,000 bytes.
  const std::vector<Case> cases = {
      {"2^63", {}, "9223372036854775808", "more than this build takes, 100000 bytes", false},
      {"one byte above the cap", {}, "100001", "more than this build takes", false},
      {"at the cap, an endless body without a length",
       {"--unsized-body", "-1", "--fault-file", "setup.exe"},
       "100000",
       "the download is longer than the feed's 100000 bytes",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release release;
    const CanvasServer server(release.folder.path(), switches(c.server_switches));
    ASSERT_TRUE(server.running());
    const net::HttpClient http(settings_);
    const std::string b = base(server);
    release.publish(release.item("0.2.3", "setup.exe", installer_bytes(20'000), b, c.length));
    const auto result = release.check(b + "/media/appcast.xml", http, cap);
    // The error and the log are searched together, because the reason can be in either. An item
    // above the cap is just passed over: the check succeeds with no update and only the log says
    // why. A download cut short is an error.
    std::string said = result ? "" : result.error();
    for (const std::string& line : release.logged)
      said += "\n" + line;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    if (c.fetched) {
      EXPECT_FALSE(result);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(result->has_value());
    }
    EXPECT_EQ(server.log().find("/media/setup.exe") != std::string::npos, c.fetched)
        << server.log();
    EXPECT_TRUE(release.downloads().empty());
  }
}

TEST_P(UpdateCheck, ARedirectToPlainHttpIsNotFollowed) {
  Release release;
  // The installer's address answers with a redirect to a plain http server
  // (on loopback here) that serves the same file.
  const CanvasServer plain(release.folder.path(), {});
  ASSERT_TRUE(plain.running());
  const CanvasServer server(release.folder.path(),
                            switches({"--redirect-to", plain.base(), "--fault-file", "setup.exe"}));
  ASSERT_TRUE(server.running());
  const net::HttpClient http(settings_);
  const std::string b = base(server);
  release.publish(release.item("0.2.3", "setup.exe", installer_bytes(20'000), b));
  const auto result = release.check(b + "/media/appcast.xml", http);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("the download of version 0.2.3 was refused"), std::string::npos)
      << result.error();
  // The plain server's own log proves that the request never reached it. In the http variant the
  // first address is plain http as well, and the redirect is still not followed.
  EXPECT_EQ(plain.log().find("/media/setup.exe"), std::string::npos) << plain.log();
  EXPECT_TRUE(release.downloads().empty());
}

TEST_P(UpdateCheck, FeedsWithoutAnUpdateOrThatAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> server_switches;
    std::string body;  // the feed file; empty: an older version only
    const char* says;  // nullptr: no update and no failure
  };
  // In the row without a length, the file's "<rss/>" hardly matters: the server sends an unsized
  // body in its place, and the client must stop by its own count.
  const std::vector<Case> cases = {
      {"only older and equal versions", {}, "", nullptr},
      {"not well-formed", {}, "<rss><channel><item></channel></rss>", "not well-formed"},
      {"entity expansion",
       {},
       "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><rss><channel><title>&b;</title></channel></rss>",
       "document type declaration"},
      {"oversized",
       {},
       "<rss>" + std::string(update::max_feed_bytes + 1, ' ') + "</rss>",
       "larger than"},
      {"oversized without a length",
       {"--unsized-body", "-1", "--fault-file", "appcast.xml"},
       "<rss/>",
       "larger than"},
      {"server error", {"--media-status", "500"}, "<rss/>", "HTTP status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release release;
    const CanvasServer server(release.folder.path(), switches(c.server_switches));
    ASSERT_TRUE(server.running());
    const net::HttpClient http(settings_);
    const std::string b = base(server);
    if (c.body.empty()) {
      // Neither file is an installer, which is fine because neither version is above 0.2.2 and so
      // they are not downloaded.
      release.publish(release.item("0.2.2", "same.exe", "x", b) +
                      release.item("0.1.0", "old.exe", "y", b));
    } else {
      // Written directly, since publish() would wrap the text in an rss and channel of its own and
      // hide the defect.
      pondel_test::write(release.folder.path() / "appcast.xml", c.body);
    }
    const auto result = release.check(b + "/media/appcast.xml", http);
    if (c.says == nullptr) {
      // Having no update is a success that holds an empty optional, so the two levels are checked
      // separately: first that there was no error, then that there is nothing to install.
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(*result);
      EXPECT_EQ(release.logged.back(), "update check: no version newer than 0.2.2");
      EXPECT_EQ(server.log().find("/media/same.exe"), std::string::npos);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find(c.says), std::string::npos) << result.error();
    }
    EXPECT_TRUE(release.downloads().empty());
  }
}

// The transport's name becomes the end of each test's name, so it must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, UpdateCheck,
                         testing::Values(Transport{"http", false}, Transport{"https", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
