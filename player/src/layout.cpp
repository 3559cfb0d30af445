/*
 * Derives nested paths: the base, the player folder, one folder per canvas key, and its files
 * folder. Callers create the folders they need; the install id lies in the player folder and is
 * shared by all canvases.
 */
#include "player/layout.hpp"

#include "platform/files.hpp"
#include "player/names.hpp"

namespace player {

std::filesystem::path player_folder(const std::filesystem::path& base) {
  return platform::full_path(base) / "PondelPlayer";
}

std::filesystem::path canvas_folder(const std::filesystem::path& base,
                                    std::string_view canvas_url) {
  return player_folder(base) / canvas_key(canvas_url);
}

std::filesystem::path files_folder(const std::filesystem::path& canvas_folder) {
  return canvas_folder / "files";
}

}  // namespace player
