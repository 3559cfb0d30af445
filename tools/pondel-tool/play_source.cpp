#include "play_source.hpp"

#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "platform/files.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"
#include "player/open.hpp"
#include "player/release.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// A reference of a folder's delivery to a file inside the folder, or nothing
// (an http(s) URL, or a name that leads out of the folder).
std::optional<fs::path> folder_file(const fs::path& folder, const std::string& reference) {
  if (player::is_http_url(reference)) return std::nullopt;
  const fs::path relative = base::path_from_utf8(reference);
  if (relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::weakly_canonical(folder / relative, ec);
  if (ec) return std::nullopt;
  const auto [end, rest] =
      std::mismatch(real_folder.begin(), real_folder.end(), real.begin(), real.end());
  if (end != real_folder.end() || rest == real.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

// The folder's delivery with each of its files copied into the files folder
// and named there by its kept path, as a kept release names them.
std::expected<std::string, std::string> folder_delivery(const fs::path& folder,
                                                        const fs::path& files_folder) {
  const fs::path file = folder / "delivery.json";
  auto text = platform::read_file(file);
  if (!text) {
    return std::unexpected("cannot read " + base::utf8_from_path(file) + ": " + text.error());
  }
  auto delivery = json::parse(*text);
  // A document that does not parse goes to the player as it is, which
  // refuses it with the engine's code.
  if (!delivery) return std::move(*text);
  auto references = player::delivery_files(*delivery);
  if (!references) return std::move(*text);

  std::error_code ec;
  fs::create_directories(files_folder, ec);
  if (ec) {
    return std::unexpected("cannot create " + base::utf8_from_path(files_folder) + ": " +
                           ec.message());
  }
  std::unordered_map<std::string, std::string> local;
  for (const std::string& reference : *references) {
    const auto source = folder_file(folder, reference);
    if (!source) continue;  // the player fails that clip as it would any missing file
    // Named as the canvas server's URL for it (/media/ and the reference)
    // would be kept, so both ways of playing a folder keep the same files.
    const fs::path target = files_folder / player::file_name("file:///media/" + reference);
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return std::unexpected("cannot copy " + base::utf8_from_path(*source) + ": " + ec.message());
    }
    local.emplace(reference, base::utf8_from_path(target));
  }
  const json::Replace replace = [&](std::string_view s) -> std::optional<std::string_view> {
    const auto it = local.find(std::string(s));
    if (it == local.end()) return std::nullopt;
    return it->second;
  };
  return json::write_compact(*delivery, json::KeyOrder::as_given, replace);
}

}  // namespace

std::expected<player::Player, std::string> open_for_play(const PlayOptions& options) {
  player::OpenSettings settings;
  settings.base = options.base;
  settings.width = options.size;
  settings.height = options.size;
  settings.clock = options.clock;
  settings.wake = options.wake;
  const auto* folder = std::get_if<FolderSource>(&options.source);
  if (folder == nullptr) {
    settings.canvas = std::get<player::CanvasSettings>(options.source);
    player::Player p = player::open_player(settings);
    p.fix_autoplay(true);  // as the desktop shell has it
    return p;
  }
  // No API base: no checks. The folder names its own canvas folder.
  settings.canvas.canvas_id = base::utf8_from_path(fs::absolute(folder->folder).lexically_normal());
  settings.environment = [](std::string_view) { return std::optional<std::string>(); };
  const player::OpenedConfig config = player::settle_open_config(settings);
  player::Player p = player::open_player(settings);
  auto text = folder_delivery(folder->folder, player::files_folder(config.canvas_folder));
  if (!text) return std::unexpected(std::move(text.error()));
  p.fix_autoplay(true);
  p.load_delivery(*text);
  return p;
}

}  // namespace tool
