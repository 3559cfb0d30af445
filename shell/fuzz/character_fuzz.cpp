// Any text either refuses with a positioned message or reads to a character
// whose known members, written out, read back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/character.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto character = shell::read_character(text);
  if (!character) {
    if (character.error().message.find(" at line ") == std::string_view::npos) std::abort();
    return 0;
  }
  const std::string written = json::write_compact(shell::character_json(*character));
  auto again = shell::read_character(written);
  if (!again || !(*again == *character)) std::abort();
  return 0;
}
