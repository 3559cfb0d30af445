// Files named on the command line.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tool {

// The whole file (platform::read_file) named by UTF-8 text; the error is
// the system's text.
std::expected<std::string, std::string> read_file(std::string_view utf8_path);

}  // namespace tool
