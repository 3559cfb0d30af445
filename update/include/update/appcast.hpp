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
// version, shortVersionString, os and installerArguments are read from an
// enclosure's attributes or from elements of the item, the enclosure first;
// an item may hold several enclosures (one per system). An item with a
// sparkle:channel belongs to that channel. Names are matched as written with
// the "sparkle:" prefix, the one makers' tools write. Pure functions; any
// thread.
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

// The system name this build's items carry; the plain "windows" means the
// same here, the only Windows this build runs on.
inline constexpr std::string_view this_os = "windows-x64";

// One <enclosure> as written; empty fields were not given on it.
struct FeedEnclosure {
  std::string url;
  std::string length;
  std::string type;
  std::string ed_signature;
  std::string version;
  std::string short_version;
  std::string os;
  std::string installer_arguments;
};

// One <item> as written; nothing checked yet.
struct FeedItem {
  std::string title;
  std::string version;
  std::string short_version;
  std::string os;
  std::string installer_arguments;
  std::string channel;
  std::vector<FeedEnclosure> enclosures;
};

// The items in document order. Refused: more than max_feed_bytes, XML that
// is not well-formed, any document type declaration (so no entity can be
// declared, expanded or fetched), a root other than <rss>.
std::expected<std::vector<FeedItem>, std::string> read_appcast(std::string_view xml);

// Where a new item goes so that it comes first: the byte offset of the
// channel's first <item>, else of its </channel>. Refused as read_appcast
// refuses, and a feed with no <channel>.
std::expected<std::size_t, std::string> new_item_offset(std::string_view xml);

// An https address, or an http one to a loopback host (127.0.0.0/8, [::1],
// localhost): the only addresses the updater fetches from.
bool secure_address(std::string_view url);

// An item that can be offered: version parsed, length a positive number up
// to the cap, a secure address, a signature.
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
  std::size_t chosen_item = 0;  // its position, from 1, when there is one
  // One reason for each item passed over, in feed order ("item 2: version
  // "x": …").
  std::vector<std::string> skipped;
};

struct ChoiceRules {
  std::string_view os = this_os;
  std::uint64_t max_bytes = UINT64_MAX;  // larger installers are refused
};

// The newest offer above `running` whose os is this system's or not given,
// outside every channel. Never an equal or older version.
Choice choose_update(const std::vector<FeedItem>& items, const Version& running,
                     const ChoiceRules& rules = {});

// The log lines for the items passed over: at most `limit` reasons, then
// one line counting the rest.
std::vector<std::string> skipped_lines(const Choice& choice, std::size_t limit = 20);

}  // namespace update
