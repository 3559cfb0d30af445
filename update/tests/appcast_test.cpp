/*
 * Runs small feeds, built as strings, through the update feed code without a network. The text
 * goes into read_appcast, which returns items or an error message. choose_update then weighs those
 * items against the running version and returns the best offer, if there is one, with a reason for
 * each item it passed over. The item fields are still plain strings after reading, so a bad
 * version, length or address is a matter for the choice and not for the reader. The address check
 * and the place where a new item is inserted are tested on their own.
 */
#include "update/appcast.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The sparkle prefix is declared here, so the items passed in may use it. Nothing follows them but
// the two closing tags, which the insertion test compares literally.
std::string feed(const std::string& items) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="urn:test:sparkle-namespace">
  <channel><title>Tovi</title>)" +
         items + "</channel></rss>";
}

// Version and length are strings so that a test can write malformed ones. `extra` lands inside the
// enclosure tag and must therefore be attributes, not elements. The result begins with the six
// characters "<item>", which one case below replaces to slip in another element.
std::string item(const std::string& version, const std::string& os = "windows-x64",
                 const std::string& extra = "",
                 const std::string& url = "https://example.test/Tovi.exe",
                 const std::string& length = "1234") {
  return "<item><title>Tovi " + version + "</title><sparkle:version>" + version +
         R"(</sparkle:version><enclosure url=")" + url + R"(" length=")" + length +
         R"(" type="application/octet-stream" sparkle:os=")" + os +
         R"(" sparkle:edSignature="SIG" )" + extra + "/></item>";
}

// The parse result is dereferenced unchecked, so `text` must be a valid version. The default,
// 0.2.2, appears in the expected messages below; changing one means changing the other.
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
  ASSERT_EQ(a.enclosures.size(), 1U);
  const update::FeedEnclosure& e = a.enclosures[0];
  EXPECT_EQ(e.short_version, "0.2.3 beta");
  EXPECT_EQ(e.installer_arguments, "/NCRC");
  EXPECT_EQ(e.url, "https://example.test/Tovi.exe");
  EXPECT_EQ(e.length, "1234");
  EXPECT_EQ(e.type, "application/octet-stream");
  EXPECT_EQ(e.ed_signature, "SIG");
  EXPECT_EQ((*items)[1].enclosures.at(0).version, "0.3.0");

  // Both items are newer than 0.2.2, and 0.3.0 beats 0.2.3, so the second wins. Its address was
  // written with a space at each end and must come out trimmed, and its length "9" must come out
  // as a number. chosen_item counts from one, hence 2 for index 1.
  const update::Choice choice = update::choose_update(*items, running());
  ASSERT_TRUE(choice.newest.has_value());
  const update::Offer newest = choice.newest.value_or(update::Offer{});
  EXPECT_EQ(newest.version.text(), "0.3.0");
  EXPECT_EQ(newest.url, "https://e.test/b.exe");
  EXPECT_EQ(newest.length, 9U);
  EXPECT_EQ(choice.chosen_item, 2U);
}

// An enclosure for this system, with the given os attribute.
std::string enclosure(const std::string& os, const std::string& url = "https://e.test/w.exe") {
  // No version is written here, so an item made from these must carry its own sparkle:version
  // element.
  return R"(<enclosure url=")" + url + R"(" length="77" sparkle:edSignature="SIG")" +
         (os.empty() ? "" : R"( sparkle:os=")" + os + R"(")") + "/>";
}

TEST(Appcast, ChoosesTheNewestForThisSystemAndSaysWhyEveryOtherItemWasPassedOver) {
  struct Case {
    const char* name;
    std::string items;
    const char* expected;              // nullptr: nothing offered
    std::vector<std::string> skipped;  // one reason per item passed over, in order
    const char* url = nullptr;         // the chosen address, when it matters
  };
  // Reasons are given per item, not per enclosure: an item that wins through its second or third
  // enclosure leaves `skipped` empty. A losing item names the winner even when it stands before
  // it, as item 1 does with item 2 in the first row. Pre-releases sort below their release, so
  // 0.4.0-rc.1 loses to 0.4.0 and 0.2.2-rc.9 is older than the running 0.2.2.
  const std::vector<Case> cases = {
      {"newest wins whatever the order",
       item("0.2.3") + item("0.4.0") + item("0.3.9") + item("0.4.0-rc.1"),
       "0.4.0",
       {"item 1: version 0.2.3: item 2 offers version 0.4.0",
        "item 3: version 0.3.9: item 2 offers version 0.4.0",
        "item 4: version 0.4.0-rc.1: item 2 offers version 0.4.0"}},
      {"older and equal are no update",
       item("0.2.1") + item("0.2.2"),
       nullptr,
       {"item 1: version 0.2.1 is not newer than 0.2.2",
        "item 2: version 0.2.2 is not newer than 0.2.2"}},
      {"a pre-release of the running version is older",
       item("0.2.2-rc.9"),
       nullptr,
       {"item 1: version 0.2.2-rc.9 is not newer than 0.2.2"}},
      {"other systems are passed over, and said so",
       item("0.9.0", "macos") + item("0.3.0", "windows-x86") + item("0.2.5"),
       "0.2.5",
       {"item 1: for macos, not windows-x64", "item 2: for windows-x86, not windows-x64"}},
      {"no os means every system", item("0.3.0", ""), "0.3.0", {}},
      {"the plain windows is this system", item("0.3.0", "windows"), "0.3.0", {}},
      {"every enclosure is considered, not only the first",
       "<item><sparkle:version>0.3.0</sparkle:version>" + enclosure("macos") +
           enclosure("windows-x86") + enclosure("windows", "https://e.test/mine.exe") + "</item>",
       "0.3.0",
       {},
       "https://e.test/mine.exe"},
      {"the first usable enclosure for this system",
       "<item><sparkle:version>0.3.0</sparkle:version>" +
           enclosure("windows-x64", "http://e.test/plain.exe") +
           enclosure("windows-x64", "https://e.test/mine.exe") + "</item>",
       "0.3.0",
       {},
       "https://e.test/mine.exe"},
      {"an item of a channel is for that channel's followers only",
       item("0.5.0", "windows-x64", "", "https://e.test/beta.exe")
               .replace(0, 6, "<item><sparkle:channel>beta</sparkle:channel>") +
           item("0.3.0"),
       "0.3.0",
       {"item 1: channel \"beta\": this build follows no channel"}},
      {"an empty channel", "", nullptr, {}},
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
      if (c.url != nullptr) {
        EXPECT_EQ(choice.newest.value_or(update::Offer{}).url, c.url);
      }
    }
    // The whole list is compared, so a missing, additional or reordered reason fails the case.
    EXPECT_EQ(choice.skipped, c.skipped);
  }
}

TEST(Appcast, PassesOverUnusableItemsAndSaysWhy) {
  // Items 1 to 7 have one defect each and item 8 has none. The bad items whose version can be
  // parsed are all above 0.2.9, so if one of these checks were dropped, the wrong version would be
  // chosen. Items 7 and 8 fix the limit as inclusive: with max_bytes 1000, a length of 1001 is
  // refused and 1000 is accepted.
  const auto items = update::read_appcast(feed(
      item("0.3.x") + "<item><sparkle:version>0.3.1</sparkle:version></item>" +
      item("0.3.2", "windows-x64", "", "https://e.test/a.exe", "-4") +
      item("0.3.3", "windows-x64", "", "file:///etc/passwd") +
      R"(<item><sparkle:version>0.3.4</sparkle:version><enclosure url="https://e.test/x" length="5"/></item>)" +
      item("0.3.5", "windows-x64", "", "http://updates.example.test/Tovi.exe") +
      item("0.3.6", "windows-x64", "", "https://e.test/big.exe", "1001") +
      item("0.2.9", "windows-x64", "", "https://e.test/ok.exe", "1000")));
  ASSERT_TRUE(items) << items.error();
  const update::Choice choice = update::choose_update(*items, running(), {.max_bytes = 1000});
  ASSERT_TRUE(choice.newest.has_value());
  EXPECT_EQ(choice.newest.value_or(update::Offer{}).version.text(), "0.2.9");
  const std::vector<std::string> expected = {
      "item 1: version \"0.3.x\"",
      "item 2: no enclosure",
      "item 3: the enclosure's length is not a positive number",
      "item 4: the enclosure's url is not an https address",
      "item 5: the enclosure has no sparkle:edSignature",
      "item 6: the enclosure's url is not an https address",
      "item 7: the enclosure's length 1001 is more than this build takes, 1000 bytes",
  };
  // The sizes must match before the loop, which indexes `skipped` by the positions of `expected`.
  // Only the start of each reason is compared, which leaves room for details after it.
  ASSERT_EQ(choice.skipped.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(choice.skipped[i].starts_with(expected[i])) << choice.skipped[i];
}

TEST(Appcast, AtMostTwentyReasonsAreLoggedThenACount) {
  std::string items;
  // Makes versions 0.1.0 to 0.1.24, all older than 0.2.2, so there are 25 reasons. Twenty are
  // written out and one line counts the other 25 - 20 = 5, which gives 21 lines. Items count from
  // one, so line index 19 is item 20 with version 0.1.19.
  for (int i = 0; i < 25; ++i)
    items += item("0.1." + std::to_string(i));
  const auto read = update::read_appcast(feed(items));
  ASSERT_TRUE(read) << read.error();
  const std::vector<std::string> lines =
      update::skipped_lines(update::choose_update(*read, running()));
  ASSERT_EQ(lines.size(), 21U);
  EXPECT_EQ(lines[0], "passed over item 1: version 0.1.0 is not newer than 0.2.2");
  EXPECT_EQ(lines[19], "passed over item 20: version 0.1.19 is not newer than 0.2.2");
  EXPECT_EQ(lines[20], "passed over 5 more items");
}

TEST(Appcast, OnlyHttpsOrLoopbackAddresses) {
  struct Case {
    const char* url;
    bool secure;
  };
  const std::vector<Case> cases = {
      {"https://updates.example.test/appcast.xml", true},
      {"HTTPS://updates.example.test/a", true},
      {"http://127.0.0.1:8080/appcast.xml", true},
      {"http://127.2.3.4/a", true},
      {"http://localhost:9/a", true},
      {"http://[::1]:9/a", true},
      {"http://updates.example.test/appcast.xml", false},
      {"http://127.0.0.1.example.test/a", false},
      {"http://127.0.0.1@evil.example.test/a", false},
      {"http://localhost.example.test/a", false},
      {"http://128.0.0.1/a", false},
      {"http://127.0.0.256/a", false},
      {"http://[::2]/a", false},
      {"ftp://127.0.0.1/a", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(update::secure_address(c.url), c.secure) << c.url;
}

TEST(Appcast, ANewItemGoesBeforeTheFirstOrBeforeTheChannelsEnd) {
  const std::string with_items = feed(item("0.2.3"));
  const auto at = update::new_item_offset(with_items);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(with_items.substr(*at, 6), "<item>");
  const std::string empty = feed("");
  const auto end = update::new_item_offset(empty);
  ASSERT_TRUE(end) << end.error();
  // The rest of the text is compared to its end, so the offset must point exactly at the closing
  // channel tag.
  EXPECT_EQ(empty.substr(*end), "</channel></rss>");
  // Without a channel, or with one that is never closed, there is no place to insert and an error
  // is expected instead of an offset.
  EXPECT_FALSE(update::new_item_offset("<rss/>"));
  EXPECT_FALSE(update::new_item_offset("<rss><channel>"));
}

TEST(Appcast, RefusesHostileAndBrokenFeeds) {
  // Each entity repeats the one before it many times, so the text multiplies at every level and a
  // few hundred bytes would expand to a huge title.
  const std::string bomb = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
]>
<rss><channel><item><title>&e;&e;&e;&e;&e;&e;</title></item></channel></rss>)";
  // This one defines no entity, yet it expects the same message as the other two: the declaration
  // itself is the ground for refusal, not what it contains.
  const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE rss SYSTEM "file:///etc/passwd"><rss><channel/></rss>)";
  const std::string external_entity = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]><rss><channel><title>&x;</title></channel></rss>)";
  struct Case {
    const char* name;
    std::string xml;
    const char* says;
  };
  // The truncated feed stops after 120 characters, with its rss element still open. The oversized
  // one holds max_feed_bytes spaces, so the tags around them push it over the limit. An empty text
  // counts as not well-formed, unlike a channel without items, which reads fine.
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
