/*
 * Runs one update check as a straight line of steps, each ending the check with a message if it
 * fails. The feed is read into memory by FeedSink, parsed and reduced to one offer; the installer
 * then streams to a partial file. That file gets its final name only after its length, signature
 * and version hold, so a file this check leaves under the final name has passed them all. The stop
 * flag is handed to both requests.
 */
#include "update/check.hpp"

#include <system_error>

#include "net/file_download.hpp"
#include "platform/files.hpp"
#include "update/installer.hpp"

namespace update {
namespace {

// Keeps at most `limit` bytes of the body; more stops the transfer.
class FeedSink : public net::HttpSink {
 public:
  bool on_head(const net::HttpHead& head) override {
    status = head.status;
    // An announced length over the limit ends the transfer before any body arrives; on_body covers
    // servers that announce none.
    if (head.content_length && *head.content_length > max_feed_bytes) too_large = true;
    return status == 200 && !too_large;
  }
  bool on_body(std::span<const std::byte> bytes) override {
    if (body.size() + bytes.size() > max_feed_bytes) {
      too_large = true;
      return false;
    }
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  long status = 0;
  bool too_large = false;
  std::string body;
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A missing or empty error text falls back to the HTTP status.
std::string transfer_failure(const net::HttpOutcome& outcome, long status) {
  if (outcome.error && !outcome.error->empty()) return *outcome.error;
  return "HTTP status " + std::to_string(status);
}

}  // namespace

CheckResult check_for_update(const net::HttpClient& http, const CheckSettings& settings,
                             const LogFn& log) {
  FeedSink feed;
  const net::HttpOutcome fetched = http.get({settings.feed_url, {}, {}, settings.stop, true}, feed);
  // Tested before the general failure, because the sink itself broke off the transfer and size is
  // the real reason.
  if (feed.too_large)
    return std::unexpected("the feed is larger than " + std::to_string(max_feed_bytes) + " bytes");
  if (fetched.error || feed.status != 200)
    return std::unexpected("cannot fetch the feed: " + transfer_failure(fetched, feed.status));
  auto items = read_appcast(feed.body);
  if (!items) return std::unexpected(items.error());
  const Choice choice = choose_update(*items, settings.running, {settings.os, settings.max_bytes});
  for (const std::string& line : skipped_lines(choice))
    log("update check: " + line);
  if (!choice.newest) {
    log("update check: no version newer than " + settings.running.text());
    return std::optional<ReadyUpdate>();
  }
  const Offer& offer = *choice.newest;
  const std::string version = offer.version.text();
  log("update check: version " + version + " is available; downloading " + offer.url);

  std::error_code ec;
  std::filesystem::create_directories(settings.download_folder, ec);
  const auto partial = settings.download_folder / "update-installer.download";
  const auto final_path = settings.download_folder / installer_file_name;
  remove_quietly(partial);
  // An installer from an earlier check goes too, so a failure below does not leave it to be
  // mistaken for this one.
  remove_quietly(final_path);
  net::FileDownload sink(partial, {.max_bytes = offer.length, .exact = true});
  const net::HttpOutcome got = http.get({offer.url, {}, {}, settings.stop, true}, sink);
  using Refusal = net::FileDownload::Refusal;
  // Handled before `refuse` exists: no file was made, so there is nothing to discard.
  if (sink.refusal() == Refusal::cannot_create)
    return std::unexpected("cannot create the download file: " + sink.file_error());
  // Deletes the partial file before building the message; every later failure returns through
  // here.
  const auto refuse = [&](const std::string& why) {
    sink.discard();
    return std::unexpected("the download of version " + version + " was refused: " + why);
  };
  const net::HttpHead head = sink.head().value_or(net::HttpHead{});
  switch (sink.refusal()) {
    case Refusal::wrong_length:
      return refuse("the server announces " + std::to_string(head.content_length.value_or(0)) +
                    " bytes, the feed " + std::to_string(offer.length));
    case Refusal::too_long:
      return refuse("the download is longer than the feed's " + std::to_string(offer.length) +
                    " bytes");
    case Refusal::cannot_write:
      return refuse("cannot write the download: " + sink.file_error());
    case Refusal::none:
    // A refused status gets its message from the test after the switch.
    case Refusal::status:
    case Refusal::cannot_create:
      break;
  }
  if (got.error || head.status != 200) return refuse(transfer_failure(got, head.status));
  if (auto finished = sink.finish(); !finished)
    return refuse("cannot write the download: " + finished.error());
  // Catches a body that ended early without a transfer error.
  if (sink.received() != offer.length) {
    return refuse("received " + std::to_string(sink.received()) + " bytes, the feed says " +
                  std::to_string(offer.length));
  }
  const InstallerExpectations expected{offer.ed_signature, settings.public_key, offer.version,
                                       settings.running, settings.max_bytes};
  // Opens the file by path, so it has to follow finish.
  if (auto checked = check_installer_file(partial, expected); !checked)
    return refuse(checked.error());
  if (auto moved = platform::rename_with_retries(partial, final_path); !moved)
    return refuse("cannot keep the download: " + moved.error());
  log("update check: version " + version + " downloaded and verified");
  // The signature travels along because the file is checked again before it is started.
  return ReadyUpdate{offer.version, offer.short_version, final_path, offer.installer_arguments,
                     offer.ed_signature};
}

}  // namespace update
