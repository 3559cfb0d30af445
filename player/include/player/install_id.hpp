// The install id: identifies this installation to the maker's server, kept
// in the player folder and made on first use. Needs no kept store.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace player {

// 36 characters, "-" at 8, 13, 18 and 23, hexadecimal digits (either case)
// elsewhere.
bool well_formed_install_id(std::string_view text);
// Reads base/PondelPlayer/install-id, or makes a version 4 UUID and keeps it
// there; an id that cannot be kept still serves this run.
std::string install_id(const std::filesystem::path& base);

}  // namespace player
