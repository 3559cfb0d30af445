#pragma once

#include <optional>
#include <string>

namespace tool {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace tool
