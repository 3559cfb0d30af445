/*
 * Parses an appcast feed with expat and picks the update to offer. The parse callbacks fill one
 * Reader: start tags push onto its path, end tags pop it, and the depth of the path decides what
 * an element means. Values stay raw text until choose_update, which runs the items through
 * offer_of for trimming and checks, takes the highest usable version and records why the others
 * were passed over. read_appcast and new_item_offset share one parse, so a feed that fails it
 * fails in both with the same message.
 */
#include "update/appcast.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstring>
#include <memory>
#include <vector>

#include <expat.h>

namespace update {
namespace {

// State the expat callbacks share through the user data pointer. Depth in `path` counts from the
// root: 1 is rss, 2 channel, 3 item, 4 a child of the item. An item is built up in `item` between
// its tags and then moves to `items`.
struct Reader {
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // open elements, outermost first
  std::vector<FeedItem> items;
  std::optional<FeedItem> item;
  std::string text;  // character data of the current child of an item
  std::string refusal;
  std::optional<std::size_t> first_item_at;
  std::optional<std::size_t> channel_end_at;

  // Only the first reason is kept: expat may still deliver a callback after XML_StopParser, such
  // as the end of an empty element, and that must not replace the real cause.
  void refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  // Byte offset at which the current event starts in the input; valid only inside a callback,
  // while the parser exists.
  std::size_t here() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }

  // The current item, while inside one of its children.
  FeedItem* item_child() { return item && path.size() == 4 ? &*item : nullptr; }
};

// Expat passes names and values alternately, closed by a null name. A missing attribute gives the
// same empty string as one written empty, so callers treat both alike.
std::string attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** a = attributes; *a != nullptr; a += 2)
    if (name == *a) return a[1];
  return {};
}

// The first non-empty value stays: a second <title> changes nothing unless the first was empty.
void take(std::string& field, const std::string& value) {
  if (field.empty()) field = value;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& r = *static_cast<Reader*>(data);
  // Pushed before any test, so the depths below include this element; on_end pops last for the
  // same reason.
  r.path.emplace_back(name);
  if (r.path.size() == 1 && r.path[0] != "rss") return r.refuse("the root element is not <rss>");
  if (r.path.size() == 3 && r.path[1] == "channel" && r.path[2] == "item") {
    // Only the first item's start is remembered, as the place where new_item_offset puts a newer
    // one.
    if (!r.first_item_at) r.first_item_at = r.here();
    r.item.emplace();
    return;
  }
  FeedItem* current = r.item_child();
  if (current == nullptr) return;
  // Each child starts with no text, so whitespace or a previous child's value cannot leak into it.
  r.text.clear();
  if (r.path[3] == "enclosure") {
    FeedEnclosure e;
    e.url = attribute(attributes, "url");
    e.length = attribute(attributes, "length");
    e.type = attribute(attributes, "type");
    // Prefixed names match as literal text because the parser is created without namespace
    // processing; a feed binding another prefix to the same namespace is not recognised.
    e.ed_signature = attribute(attributes, "sparkle:edSignature");
    e.version = attribute(attributes, "sparkle:version");
    e.short_version = attribute(attributes, "sparkle:shortVersionString");
    e.os = attribute(attributes, "sparkle:os");
    e.installer_arguments = attribute(attributes, "sparkle:installerArguments");
    current->enclosures.push_back(std::move(e));
  }
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& r = *static_cast<Reader*>(data);
  // Still at depth 4 here, since the pop comes at the end. Elements nested deeper fail this test,
  // and their text was never collected.
  if (FeedItem* current = r.item_child()) {
    FeedItem& it = *current;
    const std::string& name = r.path[3];
    if (name == "title") take(it.title, r.text);
    if (name == "sparkle:version") take(it.version, r.text);
    if (name == "sparkle:shortVersionString") take(it.short_version, r.text);
    if (name == "sparkle:os") take(it.os, r.text);
    if (name == "sparkle:installerArguments") take(it.installer_arguments, r.text);
    if (name == "sparkle:channel") take(it.channel, r.text);
  }
  // At depth 3 `item` is set only if the closing element is the item itself; a channel's own title
  // or link leaves it empty.
  if (r.path.size() == 3 && r.item) {
    r.items.push_back(std::move(*r.item));
    r.item.reset();
  }
  if (r.path.size() == 2 && r.path[1] == "channel" && !r.channel_end_at)
    r.channel_end_at = r.here();
  r.path.pop_back();
}

// Appends rather than assigns, because expat may split one run of text over several calls.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& r = *static_cast<Reader*>(data);
  if (r.item_child() != nullptr) r.text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(data)->refuse("the feed has a document type declaration");
}

void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->refuse("the feed declares an entity");
}

std::expected<Reader, std::string> read(std::string_view xml) {
  // The size test comes first: it bounds the work and also the cast to int that XML_Parse needs.
  if (xml.size() > max_feed_bytes)
    return std::unexpected("the feed is larger than " + std::to_string(max_feed_bytes) + " bytes");
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), &XML_ParserFree);
  if (!parser) return std::unexpected("cannot create an XML parser");
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetEntityDeclHandler(parser.get(), on_entity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Tested before the status, since a stopped parser also reports an error and its generic text
  // would hide the reason.
  if (!reader.refusal.empty()) return std::unexpected(reader.refusal);
  if (status != XML_STATUS_OK) {
    return std::unexpected("the feed is not well-formed XML: " +
                           std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                           " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  // The parser is freed when this function returns, so the Reader handed out must not keep
  // pointing at it.
  reader.parser = nullptr;
  return reader;
}

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

// ASCII only, and only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}

bool loopback_ipv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() ||
        value > 255)
      return false;
    if (first < 0) first = static_cast<int>(value);
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    if (host.empty()) return false;
  }
  return parts == 4 && first == 127;
}

bool loopback_host(std::string_view authority) {
  // user:password@host:port; the host is what follows the last "@".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // A bracketed IPv6 host must be exactly "::1", followed by nothing or a port: in "[::1]:8080"
  // the bracket closes at 4 and the three characters before it are compared.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    return close != std::string_view::npos && authority.substr(1, close - 1) == "::1" &&
           (close + 1 == authority.size() || authority[close + 1] == ':');
  }
  const std::string_view host = authority.substr(0, authority.find(':'));
  return (host.size() == 9 && starts_with_nocase(host, "localhost")) || loopback_ipv4(host);
}

// Whether an item's or enclosure's os names this system.
bool for_this_system(std::string_view os, std::string_view ours) {
  // No os means any system. The plain name "windows" also fits a more specific one: with ours
  // "windows-x64", "windows" is taken and "windows-x86" is not.
  return os.empty() || os == ours || (ours.starts_with("windows") && os == "windows");
}

// The whole text must be digits: signs, trailing characters, overflow and zero all give nothing.
// Blanks fail too, so callers trim first.
std::optional<std::uint64_t> positive_number(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0)
    return std::nullopt;
  return value;
}

// The enclosure's value, else the item's.
std::string either(const std::string& enclosure, const std::string& item) {
  return trimmed(enclosure.empty() ? item : enclosure);
}

}  // namespace

std::expected<std::vector<FeedItem>, std::string> read_appcast(std::string_view xml) {
  auto reader = read(xml);
  if (!reader) return std::unexpected(reader.error());
  return std::move(reader->items);
}

std::expected<std::size_t, std::string> new_item_offset(std::string_view xml) {
  auto reader = read(xml);
  if (!reader) return std::unexpected(reader.error());
  // Before the first item if there is one, so a new entry goes on top; otherwise just before the
  // channel's end tag.
  const std::optional<std::size_t> at =
      reader->first_item_at.has_value() ? reader->first_item_at : reader->channel_end_at;
  if (!at.has_value()) return std::unexpected(std::string("the feed has no <channel>"));
  return at.value();
}

bool secure_address(std::string_view url) {
  const auto authority = [&](std::size_t scheme) {
    const std::string_view rest = url.substr(scheme);
    return rest.substr(0, rest.find_first_of("/?#"));
  };
  if (starts_with_nocase(url, "https://")) return !authority(8).empty();
  if (starts_with_nocase(url, "http://")) return loopback_host(authority(7));
  return false;
}

namespace {

// The enclosure as an offer newer than `running`, or why it is none.
std::expected<Offer, std::string> offer_of(const FeedItem& item, const FeedEnclosure& e,
                                           const Version& running, const ChoiceRules& rules) {
  auto version = parse_version(either(e.version, item.version));
  if (!version) return std::unexpected(version.error());
  // Equal counts as not newer, and build metadata does not matter: 1.4.0+2 is refused while 1.4.0
  // runs.
  if (std::is_lteq(compare(*version, running))) {
    return std::unexpected("version " + version->text() + " is not newer than " + running.text());
  }
  const std::string url = trimmed(e.url);
  if (!secure_address(url))
    return std::unexpected(std::string("the enclosure's url is not an https address"));
  const auto length = positive_number(trimmed(e.length));
  if (!length)
    return std::unexpected(std::string("the enclosure's length is not a positive number"));
  // Refused here, before any request for the installer is made.
  if (*length > rules.max_bytes) {
    return std::unexpected("the enclosure's length " + std::to_string(*length) +
                           " is more than this build takes, " + std::to_string(rules.max_bytes) +
                           " bytes");
  }
  const std::string signature = trimmed(e.ed_signature);
  if (signature.empty())
    return std::unexpected(std::string("the enclosure has no sparkle:edSignature"));
  return Offer{std::move(*version),
               either(e.short_version, item.short_version),
               url,
               *length,
               signature,
               either(e.installer_arguments, item.installer_arguments)};
}

// The item's offer: its first usable enclosure for this system.
std::expected<Offer, std::string> offer_of(const FeedItem& item, const Version& running,
                                           const ChoiceRules& rules) {
  if (const std::string channel = trimmed(item.channel); !channel.empty())
    return std::unexpected("channel \"" + channel + "\": this build follows no channel");
  if (item.enclosures.empty()) return std::unexpected(std::string("no enclosure"));
  std::optional<std::string> first_refusal;
  std::string others;
  for (const FeedEnclosure& e : item.enclosures) {
    const std::string os = either(e.os, item.os);
    if (!for_this_system(os, rules.os)) {
      others += (others.empty() ? "" : ", ") + os;
      continue;
    }
    auto offer = offer_of(item, e, running, rules);
    if (offer) return offer;
    // The first failure among enclosures meant for this system is the one reported; it says more
    // than a list of other systems.
    if (!first_refusal) first_refusal = offer.error();
  }
  if (first_refusal) return std::unexpected(*first_refusal);
  // Reached only when every enclosure named another system, so `others` is not empty: "for macos,
  // linux, not windows".
  return std::unexpected("for " + others + ", not " + std::string(rules.os));
}

}  // namespace

Choice choose_update(const std::vector<FeedItem>& items, const Version& running,
                     const ChoiceRules& rules) {
  // One entry per item, refused or not, so an index here is also the item's place in the feed.
  std::vector<std::expected<Offer, std::string>> offers;
  offers.reserve(items.size());
  std::optional<std::size_t> best;
  for (const FeedItem& item : items) {
    offers.push_back(offer_of(item, running, rules));
    const auto& offer = offers.back();
    // The first of equal versions wins.
    if (offer && (!best || std::is_gt(compare(offer->version, offers[*best]->version))))
      best = offers.size() - 1;
  }
  Choice choice;
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const std::string item = "item " + std::to_string(i + 1) + ": ";
    if (!offers[i]) {
      choice.skipped.push_back(item + offers[i].error());
    } else if (i != best) {
      // `best` is set whenever an offer succeeded, so reading it is valid in this branch.
      choice.skipped.push_back(item + "version " + offers[i]->version.text() + ": item " +
                               std::to_string(*best + 1) + " offers version " +
                               offers[*best]->version.text());
    }
  }
  if (best) {
    choice.chosen_item = *best + 1;
    // Moved out only after the loop, which still reads the winner's version for its messages.
    choice.newest = std::move(*offers[*best]);
  }
  return choice;
}

// At most `limit` lines plus one that counts the rest: with 5 skipped and a limit of 3, three
// reasons and then "2 more items".
std::vector<std::string> skipped_lines(const Choice& choice, std::size_t limit) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < choice.skipped.size() && i < limit; ++i)
    lines.push_back("passed over " + choice.skipped[i]);
  if (choice.skipped.size() > limit) {
    lines.push_back("passed over " + std::to_string(choice.skipped.size() - limit) + " more items");
  }
  return lines;
}

}  // namespace update
