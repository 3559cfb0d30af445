// The release feed: an RSS 2.0 appcast whose items carry their version and
// installer in the sparkle namespace (the Windows dialect):
//
//   <item>
//     <sparkle:version>0.2.3</sparkle:version>
//     <enclosure url="https://…/Tovi-0.2.3.exe" length="1234" type="application/octet-stream"
//                sparkle:os="windows-x64" sparkle:edSignature="BASE64"
//                sparkle:installerArguments="/NCRC"/>
//   </item>
//
// version, shortVersionString, os and installerArguments are read from the
// enclosure's attributes or from elements of the item, the enclosure first.
// Names are matched as written with the "sparkle:" prefix, the one makers'
// tools write. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/version.hpp"

namespace update {

// Larger feeds are refused unread: a feed lists a few releases.
inline constexpr std::size_t max_feed_bytes = std::size_t{1024} * 1024;

// The system name this build's items carry.
inline constexpr std::string_view this_os = "windows-x64";

// One <item> as written; nothing checked yet.
struct FeedItem {
  std::string title;
  std::string version;
  std::string short_version;
  std::string os;
  std::string installer_arguments;
  bool has_enclosure = false;
  std::string url;
  std::string length;
  std::string type;
  std::string ed_signature;
};

// The items in document order. Refused: more than max_feed_bytes, XML that
// is not well-formed, any document type declaration (so no entity can be
// declared, expanded or fetched), a root other than <rss>.
std::expected<std::vector<FeedItem>, std::string> read_appcast(std::string_view xml);

// An item that can be offered: version parsed, length a positive number,
// address http or https.
struct Offer {
  Version version;
  std::string short_version;
  std::string url;
  std::uint64_t length = 0;
  std::string ed_signature;
  std::string installer_arguments;
};

struct Choice {
  std::optional<Offer> newest;  // newer than the running version, for this OS
  // Why items were passed over that claimed to be for this OS ("item 2:
  // version "x": …"); items for other systems are passed over silently.
  std::vector<std::string> skipped;
};

// The newest offer above `running` whose os is `os` or not given. Never an
// equal or older version.
Choice choose_update(const std::vector<FeedItem>& items, const Version& running,
                     std::string_view os = this_os);

}  // namespace update
