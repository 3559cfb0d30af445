// Analytics events as values: names, properties in order, timestamps,
// identifiers and the opt-out variable.
#include <cstddef>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/analytics_event.hpp"

namespace {

// `installed` affects two common properties: in_applications and the environment derived from it.
shell::SessionFacts facts(bool installed) {
  return {"tovi", "0b9c7f3e-0000-4000-8000-000000000001", "0.2.2", "9", "device-1", installed};
}

TEST(AnalyticsEvent, NamesByNumber) {
  // The position in this list is the enumerator's number, so reordering the enum or inserting into
  // it breaks the match even when each name is still right.
  const std::vector<std::string> names = {
      "character_app_opened",     "character_app_updated",         "character_app_first_displayed",
      "character_app_interacted", "character_app_show_played",     "character_app_active",
      "character_app_closed",     "character_app_setting_changed", "character_app_error"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(shell::event_name(static_cast<shell::Event>(i)), names[i]);
  }
}

TEST(AnalyticsEvent, CarriesOwnThenCommonPropertiesInOrder) {
  const json::Value event =
      shell::build_event(shell::Event::opened, {{"first_launch", true}, {"self_installed", false}},
                         shell::common_properties(facts(false)), "device-1",
                         "4f0e1c2a-1b2c-4d3e-8f40-5a6b7c8d9e0f", 1'709'210'096'789);
  // Compares text, not values, so a change in the order of the properties fails too. The
  // identifier appears twice, as uuid and as event_id.
  EXPECT_EQ(json::write_compact(event),
            R"({"event":"character_app_opened","uuid":"4f0e1c2a-1b2c-4d3e-8f40-5a6b7c8d9e0f",)"
            R"("properties":{"first_launch":true,"self_installed":false,)"
            R"("product":"character_app","character":"tovi",)"
            R"("canvas_id":"0b9c7f3e-0000-4000-8000-000000000001","app_version":"0.2.2",)"
            R"("build":"9","device_id":"device-1","in_applications":false,)"
            R"("environment":"development","capture_source":"native","os":"windows",)"
            R"("event_id":"4f0e1c2a-1b2c-4d3e-8f40-5a6b7c8d9e0f","distinct_id":"device-1",)"
            R"("$process_person_profile":false},"timestamp":"2024-02-29T12:34:56.789Z"})");

  const shell::Properties installed = shell::common_properties(facts(true));
  // Counted from zero after product, character, canvas_id, app_version, build and device_id; a
  // property added before these two shifts both positions.
  EXPECT_EQ(installed.at(6), json::Member("in_applications", true));
  EXPECT_EQ(installed.at(7), json::Member("environment", "production"));
}

TEST(AnalyticsEvent, TimestampsHaveFixedWidthFields) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // The cases cover a leap day in a century year, the last millisecond with a four-digit year, and
  // a time before 1970. For -1 the division has to round down: it is millisecond 999 of the
  // previous second, not -1 of second 0.
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {1'709'210'096'789, "2024-02-29T12:34:56.789Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::format_timestamp(c.ms), c.text) << c.ms;
}

TEST(Uuid, IsVersion4InTheHexForm) {
  // The fixed 4 is the version and [89ab] the variant. With zero bytes these groups come out as
  // 4000 and 8000, with 0xff bytes as 4fff and bfff.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // All-ones and all-zeros bytes still come out as version 4, variant 1.
  for (const std::byte fill : {std::byte{0x00}, std::byte{0xff}}) {
    shell::UuidSource uuids([fill](std::span<std::byte> out) {
      for (std::byte& b : out)
        b = fill;
      return true;
    });
    const std::string uuid = uuids.next();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
  }
  shell::UuidSource system;
  EXPECT_TRUE(std::regex_match(system.next(), form));
}

TEST(Uuid, DiffersWithoutTheSystemsRandomBytes) {
  // Returning false reports that no random bytes could be had; the source must then find another
  // way to keep its identifiers apart.
  shell::UuidSource uuids([](std::span<std::byte>) { return false; });
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i)
    EXPECT_TRUE(seen.insert(uuids.next()).second);
}

TEST(DeviceId, AUuidIsKeptAndAnythingElseReplaced) {
  shell::UuidSource uuids;
  const std::string made = shell::device_id_or_new(std::nullopt, uuids);
  EXPECT_TRUE(shell::is_uuid_text(made)) << made;
  struct Case {
    std::string stored;
    bool kept;
  };
  // Upper-case digits are accepted and kept as stored, not rewritten in lower case. The last case
  // checks that a huge stored value is refused like any other wrong text.
  const std::vector<Case> cases = {
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
      {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true},
      {"kept", false},
      {"", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},    // one digit short
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca4277", false},  // one too many
      {"1b4e28ba2fa1-41d2-883f-0016d3cca427-", false},   // a dash moved
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca42g", false},
      {std::string(50'000'000, 'a'), false},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters, or a failure in the last case would print 50 million of them.
    SCOPED_TRACE(c.stored.substr(0, 40));
    const std::string id = shell::device_id_or_new(c.stored, uuids);
    if (c.kept) {
      EXPECT_EQ(id, c.stored);
    } else {
      EXPECT_TRUE(shell::is_uuid_text(id)) << id;
      // `made` came from the same source, so a replacement has to be newly generated and not the
      // earlier identifier handed out again.
      EXPECT_NE(id, made);
    }
  }
}

}  // namespace
