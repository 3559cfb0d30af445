// The update feed from the maker's side, written and read through the
// updater's own code:
//   appcast --key KEYFILE --version V --url URL INSTALLER [--short-version S]
//           [--os windows-x64] [--feed EXISTING]
//       a whole feed holding an item for INSTALLER (signed, its length, a
//       pubDate); with --feed that feed with the item added first
//   appcast-check FEED --running V
//       the item the updater would choose (a JSON line) or "none", then why
//       each other item was passed over; exit 0 with a choice, 1 without
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "io.hpp"
#include "platform/files.hpp"
#include "update/appcast.hpp"
#include "update/build.hpp"
#include "update/installer.hpp"
#include "update/signature.hpp"

namespace tool {
namespace {

// Escapes both kinds of quote as well as the ampersand and angle brackets, so the result fits
// inside a quoted attribute as well as between tags. It takes raw text: an ampersand that already
// begins an entity is escaped again.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Now as RSS writes dates: "Mon, 04 Jan 2027 19:38:13 +0000".
std::string rss_date_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  // Flooring to whole days gives midnight UTC, so what is left is the time of day: 70693 seconds
  // past midnight become 19:38:13.
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(now - day);
  // Fixed English names, since RSS wants them whatever the locale. c_encoding() counts from Sunday
  // as 0, which sets the order of this table; months count from 1, hence the 1 taken off below.
  constexpr std::array<const char*, 7> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // With a four-digit year the text is 31 characters and a terminating null, so 40 bytes hold it.
  std::array<char, 40> out{};
  const int written = std::snprintf(
      out.data(), out.size(), "%s, %02u %s %04d %02ld:%02ld:%02ld +0000",
      weekdays[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
      months[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
      static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
      static_cast<long>(time.seconds().count()));
  return written > 0 ? std::string(out.data()) : std::string();
}

// Fields hold raw text; item_text does the escaping when it writes them.
struct NewItem {
  std::string title;
  std::string version;
  std::string short_version;
  std::string url;
  std::string os;
  std::uint64_t length = 0;
  std::string signature;
};

// The item's lines, each after `indent`, the first without it.
std::string item_text(const NewItem& item, std::string_view indent) {
  const std::string in(indent);
  std::string out = "<item>\n";
  out += in + "  <title>" + xml_escaped(item.title) + "</title>\n";
  out += in + "  <pubDate>" + rss_date_now() + "</pubDate>\n";
  out += in + "  <sparkle:version>" + xml_escaped(item.version) + "</sparkle:version>\n";
  // An empty short version leaves the element out rather than writing an empty one.
  if (!item.short_version.empty()) {
    out += in + "  <sparkle:shortVersionString>" + xml_escaped(item.short_version) +
           "</sparkle:shortVersionString>\n";
  }
  // The signature goes in unescaped because it is base64, whose alphabet has none of the
  // characters XML reserves. The other text attributes may hold such characters, as a URL with a
  // query does.
  out += in + R"(  <enclosure url=")" + xml_escaped(item.url) + R"(" length=")" +
         std::to_string(item.length) + R"(" type="application/octet-stream" sparkle:os=")" +
         xml_escaped(item.os) + R"(" sparkle:edSignature=")" + item.signature + "\"/>\n";
  out += in + "</item>";
  return out;
}

// The four spaces given as the indent match the four written just before the item, because
// item_text leaves its first line bare. Change both together.
std::string new_feed(const NewItem& item, std::string_view name) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
         "  <channel>\n"
         "    <title>" +
         xml_escaped(name) +
         "</title>\n"
         "    <description>Releases of " +
         xml_escaped(name) +
         "</description>\n"
         "    " +
         item_text(item, "    ") +
         "\n"
         "  </channel>\n"
         "</rss>\n";
}

// `feed` with the item before its first one, indented as what follows it.
std::expected<std::string, std::string> with_item(const std::string& feed, const NewItem& item) {
  // Reading the feed first refuses a malformed one before any text is spliced into it.
  const auto items = update::read_appcast(feed);
  if (!items) return std::unexpected(items.error());
  for (const update::FeedItem& old : *items) {
    // An item may carry its version itself or on an enclosure. Its own wins; otherwise the first
    // enclosure with a version supplies it. The comparison below is between texts, not parsed
    // versions.
    std::string version = old.version;
    for (const update::FeedEnclosure& e : old.enclosures)
      if (version.empty()) version = e.version;
    if (version == item.version) return std::unexpected("it already has version " + item.version);
  }
  const auto at = update::new_item_offset(feed);
  if (!at) return std::unexpected(at.error());
  // The search for the line's start begins just before the insertion point. An offset of 0 is kept
  // at 0, since taking 1 from it would wrap round and make rfind search the whole feed. With no
  // newline found, the line starts at 0.
  const std::size_t line = feed.rfind('\n', *at == 0 ? 0 : *at - 1);
  const std::size_t line_start = line == std::string::npos ? 0 : line + 1;
  std::string indent = feed.substr(line_start, *at - line_start);
  if (indent.find_first_not_of(" \t") != std::string::npos) indent.clear();
  // Before </channel> the item is one level deeper than the tag.
  if (feed.compare(*at, 2, "</") == 0) indent += "  ";
  std::string out = feed.substr(0, *at);
  // The copied text already ends with the closing tag's own indent, so two more spaces bring the
  // item's first line level with the rest: before a tag indented by 2, the item starts at column
  // 4.
  if (feed.compare(*at, 2, "</") == 0) out += "  ";
  out +=
      item_text(item, indent) + "\n" + feed.substr(line_start, *at - line_start) + feed.substr(*at);
  return out;
}

}  // namespace

// Checks come before output: standard output gets a whole feed or nothing. Bad arguments end with
// exit_usage; each later failure leaves through refuse, with one line on standard error and
// exit_refused.
int run_appcast(std::span<const std::string_view> args) {
  const auto parsed = parse_args(
      args, {.options = {"--key", "--version", "--url", "--short-version", "--os", "--feed"}});
  if (!parsed) {
    std::cerr << parsed.error().message("appcast") << '\n';
    return exit_usage;
  }
  const auto key_file = parsed->value("--key");
  const auto version_text = parsed->value("--version");
  const auto url = parsed->value("--url");
  // A second operand has already been refused by parse_args, whose default limit is one, so the
  // count here catches a missing INSTALLER.
  if (!key_file || !version_text || !url || parsed->operands.size() != 1) {
    std::cerr << "appcast: expected --key KEYFILE --version V --url URL INSTALLER\n";
    return exit_usage;
  }
  const std::string& installer = parsed->operands[0];
  const auto refuse = [](const std::string& why) {
    std::cerr << "appcast: " << why << '\n';
    return exit_refused;
  };
  const auto version = update::parse_version(*version_text);
  if (!version) return refuse(version.error());
  if (!update::secure_address(*url)) return refuse(*url + " is not an https address");

  const auto held = platform::HeldFile::open(base::path_from_utf8(installer));
  if (!held) return refuse("cannot open " + installer + ": " + held.error());
  // The size is tested before read_file brings the whole installer into memory. run_appcast_check
  // hands the same limit to choose_update.
  if (auto fits = update::within_cap(held->size(), update::build_max_update_bytes()); !fits)
    return refuse(installer + ": " + fits.error());
  const auto recorded = update::product_version(*held);
  if (!recorded) return refuse(installer + ": " + recorded.error());
  // The installer's own record must equal the normalised text of --version exactly, so the feed
  // cannot announce a version that the file does not claim.
  if (*recorded != version->text()) {
    return refuse(installer + "'s version record says " + *recorded + ", not " + version->text());
  }
  const auto key_text = read_file(*key_file);
  if (!key_text) return refuse("cannot read " + *key_file + ": " + key_text.error());
  const auto seed = update::parse_seed(*key_text);
  if (!seed) return refuse(seed.error());
  // Length and signature are both taken from this one read, so they describe the same bytes.
  const auto bytes = read_file(installer);
  if (!bytes) return refuse("cannot read " + installer + ": " + bytes.error());

  // Used in the item's title and, for a new feed, in the channel's title and description. Without
  // a ProductName record or a short version, version 1.4.0 is titled "Updates 1.4.0".
  const std::string name = update::version_record_text(*held, "ProductName").value_or("Updates");
  NewItem item;
  item.version = version->text();
  item.short_version = parsed->value("--short-version").value_or("");
  item.title = name + " " + (item.short_version.empty() ? item.version : item.short_version);
  item.url = *url;
  item.os = parsed->value("--os").value_or(std::string(update::this_os));
  item.length = bytes->size();
  item.signature = update::to_base64(update::sign(std::as_bytes(std::span(*bytes)), *seed));

  std::string feed;
  // The existing feed is only read; the extended one goes to standard output just as a new one
  // does.
  if (const auto existing = parsed->value("--feed")) {
    const auto text = read_file(*existing);
    if (!text) return refuse("cannot read " + *existing + ": " + text.error());
    auto added = with_item(*text, item);
    if (!added) return refuse(*existing + ": " + added.error());
    feed = std::move(*added);
  } else {
    feed = new_feed(item, name);
  }
  // What is printed must read back, with the new item first.
  const auto again = update::read_appcast(feed);
  if (!again || again->empty() || again->front().version != item.version)
    return refuse("the feed written does not read back");
  std::cout << feed;
  return exit_ok;
}

// Exit code 1 has two meanings here: a feed that cannot be parsed, with a message on standard
// error, and a feed with nothing to offer, with "none" on standard output. Bad arguments and an
// unreadable file give exit_usage.
int run_appcast_check(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.options = {"--running", "--os"}});
  if (!parsed) {
    std::cerr << parsed.error().message("appcast-check") << '\n';
    return exit_usage;
  }
  const auto running_text = parsed->value("--running");
  if (!running_text || parsed->operands.size() != 1) {
    std::cerr << "appcast-check: expected FEED --running V\n";
    return exit_usage;
  }
  const auto running = update::parse_version(*running_text);
  if (!running) {
    std::cerr << "appcast-check: the running " << running.error() << '\n';
    return exit_usage;
  }
  const auto text = read_file(parsed->operands[0]);
  if (!text) {
    std::cerr << "appcast-check: cannot read " << parsed->operands[0] << ": " << text.error()
              << '\n';
    return exit_usage;
  }
  const auto items = update::read_appcast(*text);
  if (!items) {
    std::cerr << "appcast-check: " << items.error() << '\n';
    return exit_refused;
  }
  // Naming another system lets a feed be checked for a platform other than the one this tool runs
  // on.
  const std::string os = parsed->value("--os").value_or(std::string(update::this_os));
  const update::Choice choice =
      update::choose_update(*items, *running, {os, update::build_max_update_bytes()});
  if (choice.newest) {
    json::Value line = json::Value::object();
    line.set("version", choice.newest->version.text());
    line.set("url", choice.newest->url);
    line.set("length", choice.newest->length);
    std::cout << json::write_compact(line) << '\n';
  } else {
    std::cout << "none\n";
  }
  // The reasons are printed whether or not an item was chosen, so a reader of the output must take
  // the first line as the result.
  for (const std::string& why : choice.skipped)
    std::cout << "passed over " << why << '\n';
  return choice.newest ? exit_ok : exit_refused;
}

}  // namespace tool
