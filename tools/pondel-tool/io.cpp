#include "io.hpp"

#include "base/utf8_path.hpp"
#include "platform/files.hpp"

namespace tool {

std::expected<std::string, std::string> read_file(std::string_view utf8_path) {
  return platform::read_file(base::path_from_utf8(utf8_path));
}

}  // namespace tool
