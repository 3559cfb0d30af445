/*
 * Builds the JSON of one analytics event and the ids and timestamps that go into it.
 * common_properties() is computed from the session's facts and can be reused; build_event() joins
 * it with an event's own properties and adds the id fields. UuidSource gives the event ids and,
 * through device_id_or_new(), a device id when no usable one is stored. It draws from a random
 * source and falls back to a generator seeded from the clocks, so an id always comes out.
 */
#include "shell/analytics_event.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "platform/random.hpp"

namespace shell {

namespace {

// Indexed by the numeric value of Event, so order and count must follow that enum. A value outside
// the table makes at() throw.
constexpr std::array<std::string_view, 9> event_names = {
    "character_app_opened",     "character_app_updated",         "character_app_first_displayed",
    "character_app_interacted", "character_app_show_played",     "character_app_active",
    "character_app_closed",     "character_app_setting_changed", "character_app_error",
};

// splitmix64: the stand-in when the system has no random bytes.
std::uint64_t split_mix(std::uint64_t& state) {
  // Only the state carries over between calls, moved on by a fixed odd step; the mixing works on a
  // copy.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

}  // namespace

std::string_view event_name(Event event) {
  return event_names.at(static_cast<std::size_t>(event));
}

// environment is derived from in_applications, so the two cannot disagree.
Properties common_properties(const SessionFacts& facts) {
  return {
      {"product", "character_app"},
      {"character", facts.character},
      {"canvas_id", facts.canvas_id},
      {"app_version", facts.app_version},
      {"build", facts.build},
      {"device_id", facts.device_id},
      {"in_applications", facts.in_applications},
      {"environment", facts.in_applications ? "production" : "development"},
      {"capture_source", "native"},
      {"os", "windows"},
  };
}

// The event's own properties come first, then the common ones, then the three added here, which
// the reservation counts. The same uuid stands at the top level and as event_id, and the device id
// is sent as distinct_id.
json::Value build_event(Event event, Properties own, const Properties& common,
                        std::string_view device_id, std::string_view uuid, std::int64_t unix_ms) {
  Properties properties = std::move(own);
  properties.reserve(properties.size() + common.size() + 3);
  properties.insert(properties.end(), common.begin(), common.end());
  properties.emplace_back("event_id", uuid);
  properties.emplace_back("distinct_id", device_id);
  properties.emplace_back("$process_person_profile", false);
  return json::Value::object({
      {"event", event_name(event)},
      {"uuid", uuid},
      {"properties", json::Value::object(std::move(properties))},
      {"timestamp", format_timestamp(unix_ms)},
  });
}

std::string format_timestamp(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(unix_ms)};
  // floor, not truncation, keeps the time of day positive before 1970: -1 ms is day -1 plus
  // 86399999 ms, written 1969-12-31T23:59:59.999Z.
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(t - day);
  std::array<char, 32> text{};
  const int n = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
      static_cast<int>(time.subseconds().count()));
  // snprintf returns a negative number on failure, which becomes an empty text here instead of a
  // huge length.
  return {text.data(), static_cast<std::size_t>(std::max(n, 0))};
}

// An empty function selects the system's random bytes. The fallback seed mixes wall clock and
// steady clock and is used only if the random source reports failure.
UuidSource::UuidSource(RandomBytes random)
    : random_(random ? std::move(random) : RandomBytes(&platform::system_random_bytes)),
      fallback_(
          static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {
}

std::string UuidSource::next() {
  std::array<std::byte, 16> bytes{};
  if (!random_(bytes)) {
    // Two 64-bit draws replace all 16 bytes, lowest byte first, so nothing of a partly filled
    // buffer remains.
    for (std::size_t half = 0; half < 2; ++half) {
      const std::uint64_t r = split_mix(fallback_);
      for (std::size_t i = 0; i < 8; ++i)
        bytes.at(half * 8 + i) = std::byte(r >> (8 * i));
    }
  }
  // Fixed bits replace random ones: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8 below.
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC 4122 variant
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes land at text positions 8, 13, 18 and 23, the ones is_uuid_text()
    // checks; 32 digits and 4 dashes make the 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto b = std::to_integer<unsigned>(bytes.at(i));
    out += hex[b >> 4U];
    out += hex[b & 0xFU];
  }
  return out;
}

// Checks the shape only: upper-case digits pass, and version and variant are not looked at.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

// A new id is only returned; storing it for the next start is up to the caller.
std::string device_id_or_new(const std::optional<std::string>& stored, UuidSource& uuids) {
  // Whatever else stands there (a damaged or planted value) is sent with
  // every event: only an id of ours is kept.
  if (stored && is_uuid_text(*stored)) return *stored;
  return uuids.next();
}

}  // namespace shell
