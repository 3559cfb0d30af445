// File requests and their arrival.
#include <filesystem>
#include <system_error>
#include <utility>

#include "media/still.hpp"
#include "player/names.hpp"
#include "player_impl.hpp"

namespace player {

// Gives each file request an id and brings its reply back to whoever asked. request_file answers
// for local files through the immediate queue and hands others to the loader; pump drains both
// into arrived, which looks up the id in requests and acts on the purpose stored there. Callers
// must store that purpose before the next pump, since a reply without one is dropped.
std::uint64_t Player::Impl::request_file(const std::string& url) {
  const std::uint64_t id = ++loader_counter;
  std::error_code ec;
  // A web URL whose file the store already keeps counts as local; a file system error leaves it to
  // the loader instead of throwing.
  const bool local =
      !is_http_url(url) ||
      (store && std::filesystem::is_regular_file(store->files_folder() / file_name(url), ec));
  if (local) {
    SoundReply reply;
    reply.id = id;
    auto path = resolve(store.get(), url);
    if (path) {
      reply.path = std::move(*path);
    } else {
      reply.error = std::move(path.error());
    }
    immediate.push_back(std::move(reply));
  } else {
    requests_out->send(LoaderRequest{LoaderKind::Resolve, id, url});
  }
  return id;
}

void Player::Impl::pump() {
  while (!immediate.empty()) {
    SoundReply reply = std::move(immediate.front());
    // Popped before arrived runs, so a handler that calls pump again cannot meet this reply twice.
    immediate.pop_front();
    arrived(reply);
  }
  for (;;) {
    std::optional<SoundReply> reply = replies_in->try_receive();
    if (!reply) break;
    arrived(*reply);
  }
}

void Player::Impl::arrived(SoundReply& reply) {
  if (sound_arrived(reply)) return;
  const auto found = requests.find(reply.id);
  if (found == requests.end()) return;
  const RequestPurpose purpose = std::move(found->second);
  requests.erase(found);
  if (closed) return;
  std::visit(Overloaded{
                 [&](const ClipFile& p) { clip_file_arrived(p, reply); },
                 [&](const Prefetch& p) {
                   if (reply.error || records.at(p.slot) || current_slot == p.slot) return;
                   // The result is not used: without a record no handover follows, and the file
                   // just waits for a later play_clip.
                   slots.at(p.slot).open(reply.path, target_width, target_height, now(),
                                         decode_options(), audio);
                 },
                 [&](const PreloadCheck& p) {
                   if (reply.error) {
                     mark_unusable(p.name);
                   } else {
                     file_found(p.name);
                   }
                 },
                 [&](const StillFile& p) {
                   if (p.token != current_token || !still_record) return;
                   std::optional<media::FrameBuffer> still;
                   if (!reply.error) {
                     auto decoded = media::decode_still(reply.path, target_width, target_height);
                     if (decoded) still = std::move(*decoded);
                   }
                   show_still_picture(*still_record, std::move(still));
                 },
             },
             purpose);
}
}  // namespace player
