#include "play_source.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "platform/files.hpp"
#include "player/install_id.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"
#include "player/release.hpp"

namespace tool {

namespace fs = std::filesystem;

struct PlaySession::Work {
  player::CheckThread check;
  std::shared_ptr<player::KeptStore> store;
  // Keeps the release that arrived, so the next run plays it offline; joined
  // before the store goes.
  std::jthread keep;
};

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
  if (!text)
    return std::unexpected("cannot read " + base::utf8_from_path(file) + ": " + text.error());
  auto delivery = json::parse(*text);
  // A document that does not parse goes to the player as it is, which
  // refuses it with the engine's code.
  if (!delivery) return std::move(*text);
  auto references = player::delivery_files(*delivery);
  if (!references) return std::move(*text);

  std::error_code ec;
  fs::create_directories(files_folder, ec);
  if (ec)
    return std::unexpected("cannot create " + base::utf8_from_path(files_folder) + ": " +
                           ec.message());
  std::unordered_map<std::string, std::string> local;
  for (const std::string& reference : *references) {
    const auto source = folder_file(folder, reference);
    if (!source) continue;  // the player fails that clip as it would any missing file
    // Named as the canvas server's URL for it (/media/ and the reference)
    // would be kept, so both ways of playing a folder keep the same files.
    const fs::path target = files_folder / player::file_name("file:///media/" + reference);
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
      return std::unexpected("cannot copy " + base::utf8_from_path(*source) + ": " + ec.message());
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

std::expected<std::unique_ptr<PlaySession>, std::string> PlaySession::open(PlayOptions options) {
  std::unique_ptr<PlaySession> session(new PlaySession());
  session->work_ = std::make_unique<Work>();
  const auto* folder = std::get_if<FolderSource>(&options.source);
  const std::string canvas_url =
      folder ? "file://" + base::utf8_from_path(fs::absolute(folder->folder).lexically_normal())
             : player::canvas_url(std::get<player::CanvasSettings>(options.source));
  const fs::path canvas_folder = player::canvas_folder(options.base, canvas_url);
  auto store = std::make_shared<player::KeptStore>(canvas_folder, player::shared_http_client());
  session->work_->store = store;

  session->audio_ = media::open_audio_output();
  player::PlayerSetup setup;
  setup.clock = options.clock;
  setup.store = store;
  if (session->audio_) {
    setup.mixer = session->audio_->mixer();
    setup.audio_clock =
        std::shared_ptr<const media::StreamClock>(session->audio_, &session->audio_->clock());
  }
  setup.width = options.size;
  setup.height = options.size;
  setup.wake = options.wake;
  session->player_ = std::make_unique<player::Player>(std::move(setup));

  if (folder) {
    auto text = folder_delivery(folder->folder, store->files_folder());
    if (!text) return std::unexpected(std::move(text.error()));
    session->load(*text);
    return session;
  }
  const auto& settings = std::get<player::CanvasSettings>(options.source);
  if (auto kept = player::load_kept_release(canvas_folder)) session->load(kept->delivery_text);
  session->work_->check =
      player::start_check(player::FetchConfig{canvas_url, settings.app_key,
                                              player::install_id(options.base), "windows"},
                          options.wake);
  return session;
}

PlaySession::~PlaySession() {
  // The player's loader threads use the store; the keep job too.
  player_.reset();
  work_.reset();
}

void PlaySession::load(const std::string& text) {
  player_->load_delivery(text);
  loaded_ = true;
}

std::optional<std::string> PlaySession::poll() {
  const auto& results = work_->check.results();
  if (!results) return std::nullopt;
  auto result = results->try_receive();
  if (!result) return std::nullopt;
  work_->check.stop_and_join();
  if (auto* failure = std::get_if<player::CanvasFailure>(&*result)) return failure->text;
  auto& success = std::get<player::CanvasSuccess>(*result);
  if (loaded_) return std::nullopt;  // the kept release plays; a newer one waits for a refresh
  load(success.delivery_text);
  work_->keep =
      std::jthread([store = work_->store, text = std::move(success.delivery_text),
                    id = std::move(success.release_id), number = success.number.value_or(0)] {
        (void)player::keep_release(*store, text, id, number);
      });
  return std::nullopt;
}

}  // namespace tool
