/*
 * Parses, prints and orders semantic versions. parse_version cuts the text from the right: build
 * metadata, then pre-release, then the three numbers. It refuses leading zeros, so text gives back
 * the string that was parsed, and compare can order numeric identifiers by their length.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return std::unexpected(std::string(what) + " is not a number");
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  // from_chars reports overflow, so 18446744073709551615 is the largest value taken.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected(std::string(what) + " is too large");
  return value;
}

// Keeps empty parts and gives at least one, so "1..2" yields an empty middle part, which the
// callers refuse. The parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(separator, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string Version::text() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i)
    out += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  const auto fail = [&](const std::string& why) -> std::expected<Version, std::string> {
    return std::unexpected("version \"" + std::string(text) + "\": " + why);
  };
  Version version;
  std::string_view rest = text;
  // Build metadata is cut first because it may hold a dash: in 1.4.0-rc.2+x-7 the build is x-7,
  // the pre-release is rc and 2, and the core is 1.4.0.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (const std::string_view part : split(build, '.'))
      if (!is_identifier(part)) return fail("bad build metadata");
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first dash counts, as identifiers may hold dashes themselves. A dash with nothing after it
  // gives one empty part and fails.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (const std::string_view part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return fail("bad pre-release identifier");
      if (is_digits(part) && part.size() > 1 && part.front() == '0')
        return fail("a numeric pre-release identifier has a leading zero");
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3) return fail("wants MAJOR.MINOR.PATCH");
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = number(core[i], names[i]);
    if (!value) return fail(value.error());
    *fields[i] = *value;
  }
  return version;
}

// Build metadata takes no part, so versions that differ in it alone compare equal.
std::strong_ordering compare(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (const auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (const auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // A release outranks its own pre-releases: 1.0.0 against 1.0.0-rc compares true with false and
  // is greater. Two releases compare equal here.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() <=> b.prerelease.empty();
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    // Numbers are compared as text, so one too long for 64 bits still orders correctly: 9 is
    // before 10 by length, 10 before 12 by characters.
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger.
      if (const auto c = x.size() <=> y.size(); std::is_neq(c)) return c;
      if (const auto c = x <=> y; std::is_neq(c)) return c;
    } else if (xn != yn) {
      // A number ranks below a word: rc.1 comes before rc.beta.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = x <=> y; std::is_neq(c)) {
      return c;
    }
  }
  // The shared identifiers are equal, so the longer list is the larger: rc comes before rc.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace update
