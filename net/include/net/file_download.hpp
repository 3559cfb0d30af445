// A response's body written into a new file as it arrives: the kept store's
// media files and the updater's installer. The caller names a temporary
// file, checks the outcome, then renames the file or discards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "platform/files.hpp"

namespace net {

class FileDownload final : public HttpSink {
 public:
  struct Limits {
    std::uint64_t max_bytes = 0;  // a longer body, or a longer announced one, stops the transfer
    bool exact = false;  // the body must be max_bytes long; another announced length stops it
  };

  // Why the sink stopped the transfer.
  enum class Refusal : std::uint8_t {
    none,
    status,         // outside 200 to 299; no file is made
    too_long,       // past max_bytes, announced or received
    wrong_length,   // exact, and the announced length is another
    cannot_create,  // the file: file_error() says why
    cannot_write,
  };

  FileDownload(std::filesystem::path file, Limits limits);

  bool on_head(const HttpHead& head) override;
  bool on_body(std::span<const std::byte> bytes) override;

  Refusal refusal() const { return refusal_; }
  // The response's head once it began, the announced length among it.
  const std::optional<HttpHead>& head() const { return head_; }
  // The body's bytes taken so far (those past a limit are not).
  std::uint64_t received() const { return received_; }
  // The system's error text when the file could not be made or written.
  const std::string& file_error() const { return file_error_; }

  // After the transfer: writes what is still buffered, flushes the file to
  // the disk and closes it; the system's error text on failure.
  std::expected<void, std::string> finish();
  // Closes the file and removes it.
  void discard();

 private:
  bool write_buffer(platform::NewFile& file);

  std::filesystem::path path_;
  Limits limits_;
  std::optional<platform::NewFile> file_;
  std::optional<HttpHead> head_;
  std::vector<std::byte> buffer_;
  std::uint64_t received_ = 0;
  Refusal refusal_ = Refusal::none;
  std::string file_error_;
};

}  // namespace net
