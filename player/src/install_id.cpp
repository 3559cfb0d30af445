/*
 * Gives an installation a lasting identifier: the stored text is reused while it has the
 * 36-character dashed hex shape, and otherwise a random UUID is written in its place and returned.
 */
#include "player/install_id.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "player/layout.hpp"

namespace player {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool well_formed_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::string install_id(const std::filesystem::path& base) {
  const std::filesystem::path folder = player_folder(base);
  const std::filesystem::path file = folder / "install-id";
  if (auto text = platform::read_file(file); text && well_formed_install_id(*text)) return *text;
  std::string id = platform::random_uuid();
  // Neither a failed folder creation nor a failed write is reported. The caller still gets an id,
  // but a later call may then find no file and return a different one.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  (void)platform::write_file_atomically(file, id);
  return id;
}

}  // namespace player
