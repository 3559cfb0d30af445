#include "update/appcast.hpp"

#include <charconv>
#include <compare>
#include <cstring>
#include <memory>
#include <vector>

#include <expat.h>

namespace update {
namespace {

struct Reader {
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // open elements, outermost first
  std::vector<FeedItem> items;
  std::optional<FeedItem> item;
  std::string text;  // character data of the current child of an item
  std::string refusal;

  void refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  // The current item, while inside one of its children.
  FeedItem* item_child() { return item && path.size() == 4 ? &*item : nullptr; }
};

const char* attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** a = attributes; *a != nullptr; a += 2)
    if (name == *a) return a[1];
  return nullptr;
}

void take(std::string& field, const char* value) {
  if (value != nullptr && field.empty()) field = value;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& r = *static_cast<Reader*>(data);
  r.path.emplace_back(name);
  if (r.path.size() == 1 && r.path[0] != "rss") return r.refuse("the root element is not <rss>");
  if (r.path.size() == 3 && r.path[1] == "channel" && r.path[2] == "item") {
    r.item.emplace();
    return;
  }
  FeedItem* current = r.item_child();
  if (current == nullptr) return;
  r.text.clear();
  if (r.path[3] == "enclosure" && !current->has_enclosure) {
    FeedItem& it = *current;
    it.has_enclosure = true;
    take(it.url, attribute(attributes, "url"));
    take(it.length, attribute(attributes, "length"));
    take(it.type, attribute(attributes, "type"));
    take(it.ed_signature, attribute(attributes, "sparkle:edSignature"));
    // The enclosure's own values come first; elements only fill gaps.
    if (const char* v = attribute(attributes, "sparkle:version")) it.version = v;
    if (const char* v = attribute(attributes, "sparkle:shortVersionString")) it.short_version = v;
    if (const char* v = attribute(attributes, "sparkle:os")) it.os = v;
    if (const char* v = attribute(attributes, "sparkle:installerArguments"))
      it.installer_arguments = v;
  }
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& r = *static_cast<Reader*>(data);
  if (FeedItem* current = r.item_child()) {
    FeedItem& it = *current;
    const std::string& name = r.path[3];
    const char* text = r.text.c_str();
    if (name == "title") take(it.title, text);
    if (name == "sparkle:version") take(it.version, text);
    if (name == "sparkle:shortVersionString") take(it.short_version, text);
    if (name == "sparkle:os") take(it.os, text);
    if (name == "sparkle:installerArguments") take(it.installer_arguments, text);
  }
  if (r.path.size() == 3 && r.item) {
    r.items.push_back(std::move(*r.item));
    r.item.reset();
  }
  r.path.pop_back();
}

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

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

bool web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace

std::expected<std::vector<FeedItem>, std::string> read_appcast(std::string_view xml) {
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
  if (!reader.refusal.empty()) return std::unexpected(reader.refusal);
  if (status != XML_STATUS_OK) {
    return std::unexpected("the feed is not well-formed XML: " +
                           std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                           " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  return std::move(reader.items);
}

Choice choose_update(const std::vector<FeedItem>& items, const Version& running,
                     std::string_view os) {
  Choice choice;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FeedItem& item = items[i];
    const std::string item_os = trimmed(item.os);
    if (!item_os.empty() && item_os != os) continue;
    const auto skip = [&](const std::string& why) {
      choice.skipped.push_back("item " + std::to_string(i + 1) + ": " + why);
    };
    auto version = parse_version(trimmed(item.version));
    if (!version) {
      skip(version.error());
      continue;
    }
    if (std::is_lteq(compare(*version, running))) continue;
    if (!item.has_enclosure) {
      skip("no enclosure");
      continue;
    }
    const std::string url = trimmed(item.url);
    if (!web_address(url)) {
      skip("the enclosure's url is not an http or https address");
      continue;
    }
    const std::string length_text = trimmed(item.length);
    std::uint64_t length = 0;
    const auto [end, ec] =
        std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (length_text.empty() || ec != std::errc() ||
        end != length_text.data() + length_text.size() || length == 0) {
      skip("the enclosure's length is not a positive number");
      continue;
    }
    const std::string signature = trimmed(item.ed_signature);
    if (signature.empty()) {
      skip("the enclosure has no sparkle:edSignature");
      continue;
    }
    if (choice.newest && std::is_lteq(compare(*version, choice.newest->version))) continue;
    choice.newest = Offer{std::move(*version), trimmed(item.short_version),      url, length,
                          signature,           trimmed(item.installer_arguments)};
  }
  return choice;
}

}  // namespace update
