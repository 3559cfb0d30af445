// The debug log: every service's diagnostics, one line at a time, with a
// bracketed area prefix ("[app] ", "[rescue] ", "[analytics] ").
//
// A line goes to standard error and, while a debug file is open, is appended
// to it as well. Lines from several threads never mix: each is written whole
// under one lock. Logging never fails the caller; write errors are dropped.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shell {

class DebugLog {
 public:
  // `error_stream` stands for standard error (tests give a file of their own).
  explicit DebugLog(std::FILE* error_stream = stderr);
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // Opens `path` for appending, created when missing; replaces a file
  // opened before. The error is the system's text.
  std::expected<void, std::string> open_file(const std::filesystem::path& path);
  void close_file();

  // Writes "[area] message" and a line break. Line breaks inside the message
  // become spaces, so that the line stays one line.
  void write(std::string_view area, std::string_view message) noexcept;

 private:
  struct File;

  std::mutex mutex_;
  std::FILE* error_stream_;
  std::unique_ptr<File> file_;
};

// The process's log.
DebugLog& debug_log();

// debug_log().write(area, message): the one way the services log.
void log(std::string_view area, std::string_view message) noexcept;

}  // namespace shell
