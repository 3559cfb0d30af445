/*
 * Reads files named in UTF-8 and manages temporary folders, reporting failures by return value,
 * except in the destructor, which drops them.
 */
#include "io.hpp"

#include <random>
#include <string>

#include "base/utf8_path.hpp"
#include "platform/files.hpp"

namespace tool {

std::expected<std::string, std::string> read_file(std::string_view utf8_path) {
  return platform::read_file(base::path_from_utf8(utf8_path));
}

std::optional<std::filesystem::path> fresh_folder(std::string_view prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path candidate = temp / (std::string(prefix) + std::to_string(random()));
    // An existing name yields false, so another number is tried and a folder already there is not
    // handed out.
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

RemovedAtEnd::~RemovedAtEnd() {
  std::error_code ec;
  // The error_code overload keeps filesystem errors from being thrown out of the destructor.
  if (folder_) std::filesystem::remove_all(*folder_, ec);
}

}  // namespace tool
