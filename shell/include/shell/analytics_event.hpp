// Analytics events as values: their names and properties, the batch
// event's JSON form, timestamps and identifiers. Pure apart from UuidSource,
// which reads the system's random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace shell {

enum class Event : std::uint8_t {
  opened = 0,           // first_launch, self_installed
  updated = 1,          // previous_version
  first_displayed = 2,  // seconds_since_launch
  interacted = 3,       // action, duration_seconds
  show_played = 4,      // action
  active = 5,           // seconds_since_launch
  closed = 6,           // reason, duration_seconds
  setting_changed = 7,  // setting, value
  error = 8,            // error_code [, error_detail | crash_at, crash_thread, restarted, in_a_row]
};

// "character_app_opened" ... "character_app_error".
std::string_view event_name(Event event);

// Properties in the order they are sent.
using Properties = std::vector<json::Member>;

// What start-up fixes for the session; sent with every event.
struct SessionFacts {
  std::string character;
  std::string canvas_id;
  std::string app_version;
  std::string build;  // decimal text
  std::string device_id;
  bool in_applications = false;
};
Properties common_properties(const SessionFacts& facts);

// The event as sent: event, uuid, properties (own, common, event_id,
// distinct_id, $process_person_profile), timestamp.
json::Value build_event(Event event, Properties own, const Properties& common,
                        std::string_view device_id, std::string_view uuid, std::int64_t unix_ms);

// YYYY-MM-DDTHH:MM:SS.mmmZ (UTC).
std::string format_timestamp(std::int64_t unix_ms);

// Fills the span; false when the system had no random bytes.
using RandomBytes = std::function<bool(std::span<std::byte>)>;

// Random 8-4-4-4-12 identifiers (version 4). When the system gives no random
// bytes, a generator of its own (seeded from the clock, stepped per call)
// stands in, so that identifiers still differ.
class UuidSource {
 public:
  explicit UuidSource(RandomBytes random = {});
  std::string next();

 private:
  RandomBytes random_;
  std::uint64_t fallback_;
};

// 36 characters, 8-4-4-4-12 hexadecimal digits (either case) and dashes.
bool is_uuid_text(std::string_view text);

// The device id kept in the settings (analyticsDeviceID) when it is a uuid
// in that form, else a new one.
std::string device_id_or_new(const std::optional<std::string>& stored, UuidSource& uuids);

}  // namespace shell
