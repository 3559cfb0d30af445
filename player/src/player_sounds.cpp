// Sound files: the effects and looping sounds the engine starts with
// PlaySound, loaded and decoded on a loader thread, kept decoded by their
// kept file name, mixed until they end or StopSounds stops them.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "player/names.hpp"
#include "player_impl.hpp"

namespace player {

void Player::Impl::play_clip_sound(const std::string& name) {
  // The user's Sound switch means all sound, effects too.
  if (!sound_on || closed) return;
  const Clip* clip = clip_of(name);
  if (clip == nullptr || !clip->sound) return;
  const ClipSound& wanted = *clip->sound;
  std::string kept_name = file_name(wanted.url);
  if (const auto found = loaded_sounds.find(kept_name); found != loaded_sounds.end()) {
    play_sound(found->second, wanted.volume, wanted.looping);
    return;
  }
  const std::uint64_t id = ++loader_counter;
  pending_sounds[id] = PendingSound{wanted.volume, wanted.looping, std::move(kept_name)};
  requests_out->send(LoaderRequest{LoaderKind::LoadSound, id, wanted.url});
}

bool Player::Impl::sound_arrived(SoundReply& reply) {
  const auto found = pending_sounds.find(reply.id);
  if (found == pending_sounds.end()) return false;
  PendingSound pending = std::move(found->second);
  pending_sounds.erase(found);
  if (closed || reply.error || !reply.sound) return true;
  const media::SoundBuffer& kept =
      loaded_sounds.insert_or_assign(std::move(pending.kept_name), std::move(*reply.sound))
          .first->second;
  if (sound_on) play_sound(kept, pending.volume, pending.looping);
  return true;
}

void Player::Impl::play_sound(const media::SoundBuffer& sound, float volume, bool looping) {
  if (!audio.present()) return;
  // A loop that repeats a one-shot sound would grow the list for ever.
  std::erase_if(active_sounds,
                [&](const ActiveSound& a) { return !a.looping && !audio.mixer->has_sound(a.id); });
  const std::uint64_t id = audio.next_id();
  audio.mixer->add_sound(*audio.clock, id, sound, volume, looping, false, 0, 1.0F);
  active_sounds.push_back(ActiveSound{id, looping});
}

void Player::Impl::stop_sounds(bool loops_only) {
  std::erase_if(pending_sounds,
                [&](const auto& entry) { return !loops_only || entry.second.looping; });
  std::erase_if(active_sounds, [&](const ActiveSound& a) {
    if (loops_only && !a.looping) return false;
    if (audio.mixer) audio.mixer->remove_sound(a.id);
    return true;
  });
}

void Player::Impl::prune_loaded_sounds() {
  std::set<std::string> named;
  if (library) {
    for (const auto& entry : library->clips) {
      const std::optional<ClipSound>& sound = entry.second.sound;
      if (sound) named.insert(file_name(sound->url));
    }
  }
  std::erase_if(loaded_sounds, [&](const auto& entry) { return !named.contains(entry.first); });
}

}  // namespace player
