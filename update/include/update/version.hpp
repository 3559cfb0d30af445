// Semantic versions ("1.4.0", "2.0.0-rc.1+build.5") and their precedence:
// the order in which the updater decides that a feed's version is newer than
// the running one. Pure values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers ("rc", "1"); empty for a release.
  std::vector<std::string> prerelease;
  // Build metadata plays no part in the order and is kept only for texts.
  std::string build;

  std::string text() const;
};

// MAJOR.MINOR.PATCH with optional "-PRE" and "+BUILD", as semantic
// versioning 2.0.0 writes them (no leading zeros, no "v"). The error says
// what is wrong.
std::expected<Version, std::string> parse_version(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release;
// pre-release identifiers compare numerically when both are numbers, else
// as ASCII, numbers before words; a longer list wins a tie. Build metadata
// is ignored, so two versions differing only there are equivalent.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace update
