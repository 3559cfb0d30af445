/*
 * Streams an HTTP body into a new file through a 64 KB buffer. The head decides first: a bad
 * status or announced length ends the transfer before the file is created. Accepted pieces are
 * counted against the limit and buffered, and the tail is written only by finish(), so that must
 * run before the file is used. A refusal returns false and leaves its reason in refusal_.
 */
#include "net/file_download.hpp"

#include <system_error>
#include <utility>

namespace net {

namespace {
// Writes go to the file in blocks of this size, not in each piece the
// transfer hands over.
constexpr std::size_t write_block = std::size_t{64} * 1024;
}  // namespace

FileDownload::FileDownload(std::filesystem::path file, Limits limits)
    : path_(std::move(file)), limits_(limits) {}

bool FileDownload::on_head(const HttpHead& head) {
  head_ = head;
  if (head.status < 200 || head.status > 299) {
    refusal_ = Refusal::status;
    return false;
  }
  if (head.content_length) {
    // Tested before the plain limit, so with exact set and max_bytes 100, an announced 150 is
    // wrong_length, not too_long.
    if (limits_.exact && *head.content_length != limits_.max_bytes) {
      refusal_ = Refusal::wrong_length;
      return false;
    }
    if (*head.content_length > limits_.max_bytes) {
      refusal_ = Refusal::too_long;
      return false;
    }
  }
  auto file = platform::NewFile::create(path_);
  if (!file) {
    refusal_ = Refusal::cannot_create;
    file_error_ = std::move(file.error());
    return false;
  }
  file_ = std::move(*file);
  buffer_.reserve(write_block);
  return true;
}

bool FileDownload::on_body(std::span<const std::byte> bytes) {
  if (!file_) return false;  // a body without an accepted head
  // received_ never passes max_bytes, so the subtraction cannot wrap; with 90 of 100 bytes taken,
  // a piece of 11 is refused whole.
  if (bytes.size() > limits_.max_bytes - received_) {
    refusal_ = Refusal::too_long;
    return false;
  }
  received_ += bytes.size();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return buffer_.size() < write_block || write_buffer(*file_);
}

bool FileDownload::write_buffer(platform::NewFile& file) {
  if (buffer_.empty()) return true;
  auto written = file.write(buffer_);
  buffer_.clear();
  if (!written) {
    refusal_ = Refusal::cannot_write;
    file_error_ = std::move(written.error());
    return false;
  }
  return true;
}

std::expected<void, std::string> FileDownload::finish() {
  if (!file_) return std::unexpected("no file was made");
  if (!write_buffer(*file_)) return std::unexpected(file_error_);
  auto flushed = file_->flush_to_disk();
  file_->close();
  return flushed;
}

void FileDownload::discard() {
  if (file_) file_->close();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace net
