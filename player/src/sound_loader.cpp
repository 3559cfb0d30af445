/*
 * Reads a sound file into a media::SoundBuffer and starts the general file loader with that
 * function as its loading step.
 */
#include "player/sound_loader.hpp"

#include <utility>

namespace player {

std::expected<media::SoundBuffer, ContentError> load_sound(const std::filesystem::path& path) {
  auto sound = media::load_sound_file(path);
  if (!sound) {
    // An Io error is reported as file_system; whichever other media error comes is blamed on the
    // delivered content.
    const ContentError::Kind kind = sound.error().kind == media::MediaError::Kind::Io
                                        ? ContentError::Kind::file_system
                                        : ContentError::Kind::bad_delivery;
    return std::unexpected(ContentError{kind, sound.error().display()});
  }
  // The buffer is moved out of the local expected instead of being copied.
  return std::move(*sound);
}

FileLoader start_sound_file_loader(const std::shared_ptr<base::Channel<LoaderRequest>>& requests,
                                   std::shared_ptr<base::Channel<SoundReply>> replies,
                                   const std::shared_ptr<KeptStore>& store,
                                   const base::WakeUp& wake) {
  return start_file_loader<media::SoundBuffer>(requests, std::move(replies), store, &load_sound,
                                               wake);
}

}  // namespace player
