#include "update/appcast.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string feed(const std::string& items) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="urn:test:sparkle-namespace">
  <channel><title>Tovi</title>)" +
         items + "</channel></rss>";
}

std::string item(const std::string& version, const std::string& os = "windows-x64",
                 const std::string& extra = "",
                 const std::string& url = "https://example.test/Tovi.exe",
                 const std::string& length = "1234") {
  return "<item><title>Tovi " + version + "</title><sparkle:version>" + version +
         R"(</sparkle:version><enclosure url=")" + url + R"(" length=")" + length +
         R"(" type="application/octet-stream" sparkle:os=")" + os +
         R"(" sparkle:edSignature="SIG" )" + extra + "/></item>";
}

update::Version running(const char* text = "0.2.2") {
  return *update::parse_version(text);
}

TEST(Appcast, ReadsItemsInBothForms) {
  const auto items = update::read_appcast(
      feed(item("0.2.3", "windows-x64",
                R"(sparkle:installerArguments="/NCRC" sparkle:shortVersionString="0.2.3 beta")") +
           // Version, os and arguments given on the enclosure instead of elements.
           R"(<item><enclosure url=" https://e.test/b.exe " length="9" sparkle:version="0.3.0"
         sparkle:os="windows-x64" sparkle:edSignature="S2"/></item>)"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2U);
  const update::FeedItem& a = (*items)[0];
  EXPECT_EQ(a.title, "Tovi 0.2.3");
  EXPECT_EQ(a.version, "0.2.3");
  EXPECT_EQ(a.short_version, "0.2.3 beta");
  EXPECT_EQ(a.installer_arguments, "/NCRC");
  EXPECT_EQ(a.url, "https://example.test/Tovi.exe");
  EXPECT_EQ(a.length, "1234");
  EXPECT_EQ(a.type, "application/octet-stream");
  EXPECT_EQ(a.ed_signature, "SIG");
  EXPECT_EQ((*items)[1].version, "0.3.0");

  const update::Choice choice = update::choose_update(*items, running());
  ASSERT_TRUE(choice.newest.has_value());
  const update::Offer newest = choice.newest.value_or(update::Offer{});
  EXPECT_EQ(newest.version.text(), "0.3.0");
  EXPECT_EQ(newest.url, "https://e.test/b.exe");
  EXPECT_EQ(newest.length, 9U);
}

TEST(Appcast, ChoosesTheNewestForThisSystemAndNeverADowngrade) {
  struct Case {
    const char* name;
    std::string items;
    const char* expected;  // nullptr: nothing offered
  };
  const std::vector<Case> cases = {
      {"newest wins whatever the order",
       item("0.2.3") + item("0.4.0") + item("0.3.9") + item("0.4.0-rc.1"), "0.4.0"},
      {"older and equal are no update", item("0.2.1") + item("0.2.2") + item("0.1.0"), nullptr},
      {"a pre-release of the running version is older", item("0.2.2-rc.9"), nullptr},
      {"other systems are ignored",
       item("0.9.0", "macos") + item("0.3.0", "windows-x86") + item("0.2.5"), "0.2.5"},
      {"no os means every system", item("0.3.0", ""), "0.3.0"},
      {"an empty channel", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = update::read_appcast(feed(c.items));
    ASSERT_TRUE(items) << items.error();
    const update::Choice choice = update::choose_update(*items, running());
    if (c.expected == nullptr) {
      EXPECT_FALSE(choice.newest);
    } else {
      ASSERT_TRUE(choice.newest.has_value());
      EXPECT_EQ(choice.newest.value_or(update::Offer{}).version.text(), c.expected);
    }
  }
}

TEST(Appcast, PassesOverUnusableItemsAndSaysWhy) {
  const auto items = update::read_appcast(feed(
      item("0.3.x") + "<item><sparkle:version>0.3.1</sparkle:version></item>" +
      item("0.3.2", "windows-x64", "", "https://e.test/a.exe", "-4") +
      item("0.3.3", "windows-x64", "", "file:///etc/passwd") +
      R"(<item><sparkle:version>0.3.4</sparkle:version><enclosure url="https://e.test/x" length="5"/></item>)" +
      item("0.2.9")));
  ASSERT_TRUE(items) << items.error();
  const update::Choice choice = update::choose_update(*items, running());
  ASSERT_TRUE(choice.newest.has_value());
  EXPECT_EQ(choice.newest.value_or(update::Offer{}).version.text(), "0.2.9");
  ASSERT_EQ(choice.skipped.size(), 5U);
  EXPECT_NE(choice.skipped[0].find("item 1: version \"0.3.x\""), std::string::npos);
  EXPECT_NE(choice.skipped[1].find("no enclosure"), std::string::npos);
  EXPECT_NE(choice.skipped[2].find("length"), std::string::npos);
  EXPECT_NE(choice.skipped[3].find("http or https"), std::string::npos);
  EXPECT_NE(choice.skipped[4].find("edSignature"), std::string::npos);
}

TEST(Appcast, RefusesHostileAndBrokenFeeds) {
  const std::string bomb = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
]>
<rss><channel><item><title>&e;&e;&e;&e;&e;&e;</title></item></channel></rss>)";
  const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE rss SYSTEM "file:///etc/passwd"><rss><channel/></rss>)";
  const std::string external_entity = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]><rss><channel><title>&x;</title></channel></rss>)";
  struct Case {
    const char* name;
    std::string xml;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"entity expansion", bomb, "document type declaration"},
      {"external document type", external, "document type declaration"},
      {"external entity", external_entity, "document type declaration"},
      {"not well-formed", feed(item("0.3.0")).substr(0, 120), "not well-formed"},
      {"mismatched tags", "<rss><channel></rss>", "not well-formed"},
      {"undeclared entity", "<rss><channel><title>&nope;</title></channel></rss>",
       "not well-formed"},
      {"another root", "<feed><entry/></feed>", "not <rss>"},
      {"too large", feed(std::string(update::max_feed_bytes, ' ')), "larger than"},
      {"empty", "", "not well-formed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = update::read_appcast(c.xml);
    ASSERT_FALSE(items);
    EXPECT_NE(items.error().find(c.says), std::string::npos) << items.error();
  }
}

}  // namespace
