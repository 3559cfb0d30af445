// One update check, start to end: fetch the feed, choose the newest offer
// above the running version, download its installer and check its length and
// signature. Blocking; runs on the updater's "updates" thread (Updater) or
// a test's. Touches only `settings.download_folder`.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "update/appcast.hpp"
#include "update/build.hpp"
#include "update/signature.hpp"
#include "update/version.hpp"

namespace update {

// Receives whole log messages ("update check: …"); the caller adds the
// area. Called from the checking thread.
using LogFn = std::function<void(std::string_view message)>;

struct CheckSettings {
  std::string feed_url;
  PublicKey public_key{};
  Version running;
  std::string os = std::string(this_os);
  // The largest installer taken (PONDEL_MAX_UPDATE_BYTES): a larger length
  // in the feed is refused before any request.
  std::uint64_t max_bytes = build_max_update_bytes();
  // The verified installer lands here as installer_file_name; the folder is
  // made when missing.
  std::filesystem::path download_folder;
  const std::atomic<bool>* stop = nullptr;
};

inline constexpr std::string_view installer_file_name = "update-installer.exe";

// An installer that matched its length and signature, on disk.
struct ReadyUpdate {
  Version version;
  std::string short_version;
  std::filesystem::path installer;
  std::string installer_arguments;  // as the feed gave them
  std::string ed_signature;         // checked again right before the start
};

// Nothing newer: an empty optional. Any failure (feed unreachable or
// refused, download short or long, signature wrong) is the message to log
// after "update check: "; a failed download is deleted first.
using CheckResult = std::expected<std::optional<ReadyUpdate>, std::string>;

CheckResult check_for_update(const net::HttpClient& http, const CheckSettings& settings,
                             const LogFn& log);

}  // namespace update
