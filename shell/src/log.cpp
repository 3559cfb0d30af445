#include "shell/log.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

namespace shell {

struct DebugLog::File {
  std::ofstream out;
};

DebugLog::DebugLog(std::FILE* error_stream) : error_stream_(error_stream) {}

DebugLog::~DebugLog() = default;

std::expected<void, std::string> DebugLog::open_file(const std::filesystem::path& path) {
  auto file = std::make_unique<File>();
  // std::ofstream takes the path as the system spells it (wide on Windows).
  file->out.open(path, std::ios::binary | std::ios::app);
  if (!file->out.is_open()) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  const std::lock_guard lock(mutex_);
  file_ = std::move(file);
  return {};
}

void DebugLog::close_file() {
  std::unique_ptr<File> closing;
  const std::lock_guard lock(mutex_);
  closing = std::move(file_);
}

void DebugLog::write(std::string_view area, std::string_view message) noexcept {
  try {
    std::string line;
    line.reserve(area.size() + message.size() + 4);
    line += '[';
    line += area;
    line += "] ";
    for (const char c : message)
      line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    const std::lock_guard lock(mutex_);
    if (error_stream_ != nullptr) {
      // One call per line: the stream's own lock keeps it whole against
      // writers that do not go through this log.
      (void)std::fwrite(line.data(), 1, line.size(), error_stream_);
      (void)std::fflush(error_stream_);
    }
    if (file_) {
      file_->out.write(line.data(), static_cast<std::streamsize>(line.size()));
      file_->out.flush();
      file_->out.clear();  // a failed write must not silence the next ones
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): a line that cannot be built is dropped
  }
}

DebugLog& debug_log() {
  static DebugLog log;
  return log;
}

void log(std::string_view area, std::string_view message) noexcept {
  debug_log().write(area, message);
}

}  // namespace shell
