// Clips on the two slots, the handover, prefetch, stills and the per-frame
// slot advance.
#include <algorithm>
#include <string>
#include <utility>

#include "player_impl.hpp"

namespace player {

// Brings clips and stills to the screen over two slots: one shows the current clip while the other
// opens the next, and switch_to swaps them. play_clip and show_still each take a new token and
// make it current_token, so file replies and slot changes for an older request are ignored. A file
// reply opens the clip in its slot; if it is not ready yet, advance_slots later makes the
// handover. Starts, ends and failures go to the engine through send.
std::optional<ChosenFile> choose_file(const Clip& clip, std::uint32_t width, std::uint32_t height) {
  const auto size = static_cast<double>(std::max(width, height));
  // Taking the first side that fits relies on variants being sorted from small to large. With
  // sides 256, 512 and 1024 and a 300 by 480 target, size is 480 and the 512 file is returned, its
  // key ending in @512.
  for (const auto& [side, url] : clip.variants) {
    if (static_cast<double>(side) >= size)
      return ChosenFile{url, clip.id + "@" + std::to_string(side)};
  }
  if (clip.file) return ChosenFile{*clip.file, clip.id};
  // Reached with no side large enough and no plain file: a 1200 target with sides up to 1024 gets
  // the 1024 file.
  if (!clip.variants.empty()) {
    const auto& [side, url] = clip.variants.back();
    return ChosenFile{url, clip.id + "@" + std::to_string(side)};
  }
  return std::nullopt;
}

void Player::Impl::play_clip(const std::string& name, bool moves, double speed, bool warm_up) {
  const std::uint64_t token = ++request_counter;
  current_token = token;
  const std::optional<ChosenFile> file = file_for(name);
  const std::optional<std::string> key =
      file ? std::optional<std::string>(file->key) : std::nullopt;

  if (current_slot) {
    const int cur = *current_slot;
    std::optional<ClipRecord>& record = records.at(cur);
    // A restart needs the same name and a slot still at the target size. A warm-up record
    // qualifies for any request of that clip; otherwise both must be in-node clips with the same
    // key, so a repeated transition is loaded into the other slot.
    if (record && record->name == name && at_target_size(cur) &&
        (record->warm_up || (!moves && !record->moves && record->key == key))) {
      restart_in_place(cur,
                       ClipRecord{.name = name,
                                  .key = key,
                                  .speed = speed,
                                  .token = token,
                                  .moves = moves,
                                  .file_ready = true},
                       warm_up);
      return;
    }
  }

  const int index = current_slot ? 1 - *current_slot : 0;
  const ClipRecord record{name, key, speed, token, moves, warm_up, false, false};
  records.at(index) = record;
  if (!file) {
    clip_failure(record, index, ClipFault::file);
    return;
  }
  // request_file only queues a local file's reply, so the purpose is in the map before pump
  // delivers it, possibly showing the clip within this call.
  requests[request_file(file->url)] = ClipFile{index, token};
  pump();
}

void Player::Impl::restart_in_place(int cur, ClipRecord record, bool warm_up) {
  // Gives up whatever the other slot was preparing: its file reply finds no record and is dropped.
  records.at(1 - cur).reset();
  if (warm_up) {
    first_ready();
    return;
  }
  Slot& slot = slots.at(cur);
  const double x = now();
  const std::string name = record.name;
  const double speed = record.speed;
  const bool moves = record.moves;
  const std::uint64_t token = record.token;
  records.at(cur) = std::move(record);
  slot.set_muted(!(sound_on && has_audio(name)), x, audio);
  slot.restart(audio);
  slot.play(speed, x, audio);
  if (paused) slot.pause(x, audio);
  shown(name, speed, moves);
  send(engine::ClipStarted{name, token});
}

void Player::Impl::switch_to(int index) {
  const double x = now();
  if (current_slot && *current_slot != index) {
    slots.at(*current_slot).pause(x, audio);
    records.at(*current_slot).reset();
  }
  current_slot = index;
  still_record.reset();
  still_picture.reset();
  redraw = true;
  // A copy, so that name, speed and token hold whatever the calls below do to records.
  const std::optional<ClipRecord> held = records.at(index);
  if (!held) return;
  const ClipRecord& record = *held;
  Slot& slot = slots.at(index);
  slot.set_muted(!(sound_on && has_audio(record.name)), x, audio);
  // A warmed-up clip is on screen but not started; a later play_clip of the same name and size
  // starts it through restart_in_place.
  if (record.warm_up) {
    first_ready();
    return;
  }
  if (!paused) slot.play(record.speed, x, audio);
  shown(record.name, record.speed, record.moves);
  send(engine::ClipStarted{record.name, record.token});
}

void Player::Impl::shown(const std::string& name, double speed, std::optional<bool> moves) {
  reports.emplace_back(ClipShown{name, speed, moves});
  if (!moves.value_or(false)) return;
  const Clip* clip = clip_of(name);
  if (clip == nullptr || !clip->movement) return;
  // The playing time shrinks with speed: 3000 ms at speed 2 are reported as 1500.
  reports.emplace_back(
      ClipMovement{name, *clip->movement, speed, static_cast<double>(clip->duration_ms) / speed});
}

// Also reached when the warm-up fails, so a first clip that cannot be played does not hold back
// autoplay.
void Player::Impl::first_ready() {
  first_clip_ready = true;
  if (autoplay && !begun) begin();
}

void Player::Impl::clip_failure(const ClipRecord& record, int index, ClipFault fault) {
  const ClipRecord failed = record;  // the slot's record may go below
  std::optional<ClipRecord>& held = records.at(index);
  // Only a slot off screen that still holds this very request is cleared; a newer request's record
  // stays.
  if (current_slot != index && held && held->token == failed.token) held.reset();
  if (failed.warm_up) {
    first_ready();
    return;
  }
  note_failed(failed.name, fault);
  send(engine::ClipFailed{failed.name});
}

void Player::Impl::mark_unusable(const std::string& name) {
  note_failed(name, ClipFault::file);
  if (engine) engine->mark_unusable(name);
}

void Player::Impl::note_failed(const std::string& name, ClipFault fault) {
  const auto [at, added] = failed_clips.try_emplace(name, fault);
  if (!added && fault == ClipFault::decoding) at->second = fault;
}

void Player::Impl::file_found(const std::string& name) {
  const auto found = failed_clips.find(name);
  if (found == failed_clips.end() || found->second != ClipFault::file) return;
  failed_clips.erase(found);
  if (engine) engine->mark_usable(name);
}

void Player::Impl::preload_check(const std::string& name) {
  const Clip* clip = clip_of(name);
  if (clip != nullptr && clip->looping) preloaded_loop = name;
  const std::optional<ChosenFile> file = file_for(name);
  if (!file) {
    mark_unusable(name);
    return;
  }
  requests[request_file(file->url)] = PreloadCheck{name};
}

bool Player::Impl::continues(const std::string& loop, const ClipRecord& on_screen) const {
  const Clip* next = clip_of(loop);
  const Clip* now_playing = clip_of(on_screen.name);
  return next != nullptr && now_playing != nullptr && next->source == now_playing->target;
}

void Player::Impl::prefetch() {
  if (!begun || closed || !engine) return;
  const int idle = current_slot ? 1 - *current_slot : 0;
  if (records.at(idle)) return;
  std::optional<std::string> prediction;
  if (const std::optional<std::string_view> next = engine->next_clip()) {
    prediction = std::string(*next);
  }
  const ClipRecord* on_screen = nullptr;
  const int cur = current_slot.value_or(0);
  if (const std::optional<ClipRecord>& r = records.at(cur); current_slot && r) on_screen = &*r;
  if (!prediction && on_screen != nullptr) {
    // Without a prediction from the engine, an in-node clip is expected to repeat, and a
    // transition to be followed by the preloaded loop that starts where it ends.
    if (!on_screen->moves) {
      prediction = on_screen->name;
    } else if (preloaded_loop && continues(*preloaded_loop, *on_screen)) {
      prediction = preloaded_loop;
    }
  }
  if (!prediction) return;
  const std::optional<ChosenFile> file = file_for(*prediction);
  if (!file) return;
  // The clip on screen can be restarted in its own slot. After a resize the key or the slot's size
  // no longer matches, and the same clip is fetched for the idle slot instead.
  if (on_screen != nullptr && on_screen->name == *prediction && on_screen->key == file->key &&
      at_target_size(cur)) {
    return;
  }
  for (const auto& [id, purpose] : requests) {
    const auto* p = std::get_if<Prefetch>(&purpose);
    if (p != nullptr && p->key == file->key && p->slot == idle) return;
  }
  // No record is written, so play_clip can claim the slot at any time.
  requests[request_file(file->url)] = Prefetch{file->key, idle};
}

void Player::Impl::clip_file_arrived(const ClipFile& p, const SoundReply& reply) {
  std::optional<ClipRecord>& record = records.at(p.slot);
  if (p.token != current_token || !record || record->token != p.token) return;
  if (reply.error) {
    clip_failure(*record, p.slot, ClipFault::file);
    return;
  }
  const bool ready = slots.at(p.slot).open(reply.path, target_width, target_height, now(),
                                           decode_options(), audio);
  // advance_slots ignores ready and failed until this is set, since the slot may still be
  // reporting on an earlier prefetch.
  record->file_ready = true;
  if (ready) switch_to(p.slot);
}

void Player::Impl::advance_slots() {
  const double x = now();
  for (int i = 0; i < 2; ++i) {
    const Slot::Advance step = slots.at(i).advance(x, audio);
    if (step.picture_changed && current_slot == i) redraw = true;
    // Every change counts only for the newest request.
    std::optional<ClipRecord>& record = records.at(i);
    if (!record || record->token != current_token) continue;
    switch (step.change) {
      case Slot::Change::none:
        break;
      case Slot::Change::ready:
        if (record->file_ready && current_slot != i) switch_to(i);
        break;
      case Slot::Change::failed:
        if (record->file_ready && current_slot != i) clip_failure(*record, i, ClipFault::decoding);
        break;
      case Slot::Change::ended:
        if (current_slot == i && !record->end_reported && !record->warm_up) {
          // Set before send: if the engine answers by restarting the clip, its fresh record must
          // not be marked as already ended.
          record->end_reported = true;
          send(engine::ClipEnded{record->name});
        }
        break;
      case Slot::Change::broke:
        if (current_slot == i && !record->warm_up && !record->end_reported) {
          clip_failure(*record, i, ClipFault::decoding);
        }
        break;
    }
  }
  if (engine_deadline && now_ms() >= *engine_deadline) {
    // Cleared before send, so that a new deadline set while handling the Tick survives.
    engine_deadline.reset();
    send(engine::Tick{});
  }
}

void Player::Impl::show_still(const std::optional<std::string>& node, bool warm_up) {
  const std::uint64_t token = ++request_counter;
  current_token = token;
  ClipRecord record{"still:" + node.value_or(""), std::nullopt, 1.0, token, false, warm_up};
  for (int i = 0; i < 2; ++i) {
    if (current_slot != i) records.at(i).reset();
  }
  std::optional<std::string> url;
  if (library && node) {
    const auto found = library->stills.find(*node);
    if (found != library->stills.end()) url = found->second;
  }
  if (!url) {
    show_still_picture(std::move(record), std::nullopt);
    return;
  }
  still_record = std::move(record);
  requests[request_file(*url)] = StillFile{token};
}

// Takes the record by value because arrived passes *still_record, which is overwritten here. An
// empty still, from a node without one or a file that failed, is handled like a picture.
void Player::Impl::show_still_picture(ClipRecord record, std::optional<media::FrameBuffer> still) {
  if (current_slot) {
    slots.at(*current_slot).pause(now(), audio);
    records.at(*current_slot).reset();
  }
  current_slot.reset();
  still_picture = std::move(still);
  redraw = true;
  const bool warm_up = record.warm_up;
  const std::string name = record.name;
  still_record = std::move(record);
  if (warm_up) {
    first_ready();
    return;
  }
  reports.emplace_back(ClipShown{name, 1.0, std::nullopt});
}
}  // namespace player
