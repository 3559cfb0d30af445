#include "player/sound_loader.hpp"

#include <exception>
#include <utility>

namespace player {

std::expected<media::SoundBuffer, std::string> load_sound(const std::filesystem::path& path) {
  std::string native;
  try {
    // The media loader takes a narrow path; on Windows that is the ANSI code
    // page, which may not hold every name.
    native = path.string();
  } catch (const std::exception&) {
    return std::unexpected(
        media::MediaError{media::MediaError::Kind::Io, "the file name cannot be opened"}.display());
  }
  auto sound = media::load_sound_file(native);
  if (!sound) return std::unexpected(sound.error().display());
  return std::move(*sound);
}

FileLoader start_sound_file_loader(const std::shared_ptr<Channel<LoaderRequest>>& requests,
                                   std::shared_ptr<Channel<SoundReply>> replies,
                                   const std::shared_ptr<KeptStore>& store) {
  return start_file_loader<media::SoundBuffer>(requests, std::move(replies), store, &load_sound);
}

}  // namespace player
