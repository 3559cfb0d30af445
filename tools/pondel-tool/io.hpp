// Files named on the command line, and the tools' temporary folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// The whole file (platform::read_file) named by UTF-8 text; the error is
// the system's text.
std::expected<std::string, std::string> read_file(std::string_view utf8_path);

// A new folder of our own under the system's temporary folder, named
// `prefix` and a random number; none when it cannot be made.
std::optional<std::filesystem::path> fresh_folder(std::string_view prefix);

// Removes the folder, when there is one, with everything in it.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
  ~RemovedAtEnd();
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace tool
