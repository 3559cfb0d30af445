#include "update/check.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "update/installer.hpp"

namespace update {
namespace {

// Keeps at most `limit` bytes of the body; more stops the transfer.
class FeedSink : public player::HttpSink {
 public:
  bool on_head(const player::HttpHead& head) override {
    status = head.status;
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

// Writes the body to a new file; refuses anything longer than `expected`.
class FileSink : public player::HttpSink {
 public:
  FileSink(platform::NewFile file, std::uint64_t expected)
      : file_(std::move(file)), expected_(expected) {}
  bool on_head(const player::HttpHead& head) override {
    status = head.status;
    if (status != 200) return false;
    if (head.content_length && *head.content_length != expected_) {
      error = "the server announces " + std::to_string(*head.content_length) + " bytes, the feed " +
              std::to_string(expected_);
      return false;
    }
    return true;
  }
  bool on_body(std::span<const std::byte> bytes) override {
    if (received + bytes.size() > expected_) {
      error = "the download is longer than the feed's " + std::to_string(expected_) + " bytes";
      return false;
    }
    if (auto written = file_.write(bytes); !written) {
      error = "cannot write the download: " + written.error();
      return false;
    }
    received += bytes.size();
    return true;
  }
  std::expected<void, std::string> finish() {
    auto flushed = file_.flush_to_disk();
    file_.close();
    return flushed;
  }
  long status = 0;
  std::uint64_t received = 0;
  std::string error;

 private:
  platform::NewFile file_;
  std::uint64_t expected_;
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::string transfer_failure(const player::HttpOutcome& outcome, long status) {
  if (outcome.error && !outcome.error->empty()) return *outcome.error;
  return "HTTP status " + std::to_string(status);
}

}  // namespace

CheckResult check_for_update(const player::HttpClient& http, const CheckSettings& settings,
                             const LogFn& log) {
  FeedSink feed;
  const player::HttpOutcome fetched = http.get({settings.feed_url, {}, {}, settings.stop}, feed);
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
  remove_quietly(final_path);
  auto file = platform::NewFile::create(partial);
  if (!file) return std::unexpected("cannot create the download file: " + file.error());
  FileSink sink(std::move(*file), offer.length);
  const player::HttpOutcome got = http.get({offer.url, {}, {}, settings.stop}, sink);
  const auto flushed = sink.finish();
  const auto refuse = [&](const std::string& why) {
    remove_quietly(partial);
    return std::unexpected("the download of version " + version + " was refused: " + why);
  };
  if (!sink.error.empty()) return refuse(sink.error);
  if (got.error || sink.status != 200) return refuse(transfer_failure(got, sink.status));
  if (!flushed) return refuse("cannot write the download: " + flushed.error());
  if (sink.received != offer.length) {
    return refuse("received " + std::to_string(sink.received) + " bytes, the feed says " +
                  std::to_string(offer.length));
  }
  const InstallerExpectations expected{offer.ed_signature, settings.public_key, offer.version,
                                       settings.running, settings.max_bytes};
  if (auto checked = check_installer_file(partial, expected); !checked)
    return refuse(checked.error());
  if (auto moved = platform::rename_with_retries(partial, final_path); !moved)
    return refuse("cannot keep the download: " + moved.error());
  log("update check: version " + version + " downloaded and verified");
  return ReadyUpdate{offer.version, offer.short_version, final_path, offer.installer_arguments,
                     offer.ed_signature};
}

}  // namespace update
