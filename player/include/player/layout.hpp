// Where content lives on disk: the player folder shared by every character
// on the machine, one canvas folder per character, its kept files inside.
#pragma once

#include <filesystem>
#include <string_view>

namespace player {

// `base` (the local application data folder) made absolute, + "PondelPlayer".
std::filesystem::path player_folder(const std::filesystem::path& base);
// The player folder + the canvas key of `canvas_url`.
std::filesystem::path canvas_folder(const std::filesystem::path& base, std::string_view canvas_url);
std::filesystem::path files_folder(const std::filesystem::path& canvas_folder);

}  // namespace player
