// The file loader with the media library's sound-file loader behind
// LoadSound: what the player starts. The loader itself stays a template so
// its threading can be tested with a stand-in decoder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/channel.hpp"
#include "base/wake.hpp"
#include "media/sound.hpp"
#include "player/error.hpp"
#include "player/kept.hpp"
#include "player/loader.hpp"

namespace player {

using SoundReply = LoaderReply<media::SoundBuffer>;

// Reads and decodes one local sound file; the error's text is the media
// error's display text (a file that cannot be read is a file-system failure,
// one that does not decode a bad delivery).
std::expected<media::SoundBuffer, ContentError> load_sound(const std::filesystem::path& path);

// start_file_loader with load_sound for LoadSound requests.
FileLoader start_sound_file_loader(const std::shared_ptr<base::Channel<LoaderRequest>>& requests,
                                   std::shared_ptr<base::Channel<SoundReply>> replies,
                                   const std::shared_ptr<KeptStore>& store,
                                   const base::WakeUp& wake);

}  // namespace player
