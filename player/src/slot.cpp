/*
 * Plays one clip: a decoder supplies frames, a clock computed from start, speed and position_ms
 * says which are due, and the mixer carries the sound. A slot goes from opening to ready when its
 * first frame arrives, and only then can it play. The caller must keep calling advance, which
 * moves the state on and reports what changed. Restarting raises a new generation, by which older
 * frames are recognised and handed back.
 */
#include "slot.hpp"

#include <algorithm>
#include <utility>

namespace player {

bool Slot::open(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h, double now,
                const media::DecodeOptions& options, MixerLink& audio) {
  pause(now, audio);
  // The same file at the same size is reused only if it has not been played since opening. The
  // result is true when its picture is already there.
  if (path == file && width == w && height == h && !started &&
      (state == SlotState::opening || state == SlotState::ready)) {
    return state == SlotState::ready;
  }
  close(audio);
  path = file;
  width = w;
  height = h;
  state = SlotState::opening;
  opened_at = now;
  decoder = media::start_clip_decoding(file, w, h, options);
  return false;
}

void Slot::close(MixerLink& audio) {
  // The decoder is stopped before it is released. Generation returns to 0, which the next
  // decoder's first frames are matched against.
  if (decoder) decoder->stop();
  decoder.reset();
  remove_sound(audio);
  picture.reset();
  info.reset();
  sound.reset();
  path.reset();
  generation = 0;
  position_ms = 0;
  speed = 1;
  playing = false;
  started = false;
  muted = false;
  ended = false;
  state = SlotState::empty;
}

void Slot::show(media::ReadyFrame frame) {
  // The replaced picture goes back to the decoder for reuse.
  if (picture && decoder) decoder->give_back(std::move(*picture));
  picture = std::move(frame.frame);
}

Slot::Advance Slot::advance(double now, MixerLink& audio) {
  Advance result;
  if (!decoder) return result;
  const media::DecodeStatus status = decoder->status();
  if (status == media::DecodeStatus::failed) {
    if (state == SlotState::opening) {
      state = SlotState::failed;
      result.change = Change::failed;
    } else if (state == SlotState::ready) {
      pause(now, audio);
      state = SlotState::failed;
      result.change = Change::broke;
    }
    return result;
  }
  if (!info) {
    info = decoder->info();
    if (info) sound = decoder->sound();
  }

  if (state == SlotState::opening) {
    // The first frame of the current generation is shown whatever its time stamp.
    for (;;) {
      std::optional<media::ReadyFrame> frame = decoder->take_frame();
      if (!frame) break;
      if (frame->generation != generation) {
        decoder->give_back(std::move(frame->frame));
        continue;
      }
      show(std::move(*frame));
      state = SlotState::ready;
      result.change = Change::ready;
      result.picture_changed = true;
      return result;
    }
    // A decoder that ends without giving a picture has failed too.
    if (status == media::DecodeStatus::ended || now - opened_at > slot_opening_limit_s) {
      state = SlotState::failed;
      result.change = Change::failed;
    }
    return result;
  }

  if (state != SlotState::ready || !playing || ended) return result;
  const double at = position(now);
  for (;;) {
    // Takes each frame due within half a millisecond and keeps the last, so a late call skips
    // ahead instead of lagging.
    std::optional<media::ReadyFrame> frame = decoder->take_frame(at + 0.5);
    if (!frame) break;
    if (frame->generation != generation) {
      decoder->give_back(std::move(frame->frame));
      continue;
    }
    show(std::move(*frame));
    result.picture_changed = true;
  }
  const std::optional<double> duration = duration_ms();
  // Decoding runs ahead of the clock, so the clip ends only once both have reached the end.
  if (status == media::DecodeStatus::ended && duration && at >= *duration) {
    // A last frame stamped after the clip's duration (the track's and the
    // movie's timescales round apart) is never due: the clip ends without it.
    for (;;) {
      std::optional<media::ReadyFrame> late = decoder->take_frame();
      if (!late) break;
      decoder->give_back(std::move(late->frame));
    }
    position_ms = *duration;
    playing = false;
    ended = true;
    remove_sound(audio);
    result.change = Change::ended;
  }
  return result;
}

// Leaves the slot stopped at zero; play must follow.
void Slot::restart(MixerLink& audio) {
  if (state != SlotState::ready || !decoder) return;
  playing = false;
  position_ms = 0;
  ended = false;
  remove_sound(audio);
  generation = decoder->restart(media::ClipDecoder::Waiting::drop);
}

std::optional<double> Slot::duration_ms() const {
  if (!info) return std::nullopt;
  return static_cast<double>(info->duration_ms);
}

double Slot::position(double now) const {
  if (!playing) return position_ms;
  // With start 10 s, speed 2 and position_ms 500, a now of 10.25 gives 1000 ms. A start still in
  // the future counts as no time passed.
  const double at = std::max(now - start, 0.0) * 1000.0 * speed + position_ms;
  const std::optional<double> duration = duration_ms();
  return duration ? std::min(at, *duration) : at;
}

void Slot::play(double rate, double x, MixerLink& audio) {
  if (state != SlotState::ready) return;
  // The position is taken with the old start and speed before they change. Speed must then be set
  // before add_sound, which passes it to the mixer.
  position_ms = position(x);
  remove_sound(audio);
  speed = rate;
  playing = true;
  started = true;
  start = x;
  if (muted || !sound || !audio.present()) return;
  // The picture waits until the sound is heard.
  start = x + static_cast<double>(add_sound(position_ms, audio)) / 1000.0;
}

void Slot::pause(double x, MixerLink& audio) {
  if (!playing) return;
  // Must come before playing is cleared, after which position returns the stored value.
  position_ms = position(x);
  playing = false;
  remove_sound(audio);
}

void Slot::set_muted(bool mute, double now, MixerLink& audio) {
  if (mute == muted) return;
  muted = mute;
  if (muted) {
    remove_sound(audio);
    return;
  }
  if (!playing || !sound || !audio.present()) return;
  // Heard only after what the mixer has queued (its margin included): start
  // that far ahead so the sound meets the picture.
  const auto ahead_ms = static_cast<double>(audio.mixer->queued_ms());
  // At 1000 ms with 80 ms queued and speed 1.5, the sound starts from 1120 ms.
  add_sound(position(now) + ahead_ms * speed, audio);
}

// Returns the mixer's delay in milliseconds, or 0 if no sound was added.
std::uint64_t Slot::add_sound(double start_ms, MixerLink& audio) {
  if (!sound || !audio.present()) return 0;
  const std::uint64_t id = audio.next_id();
  mixer_sound = id;
  return audio.mixer->add_sound(*audio.clock, id, *sound, 1.0F, false, true,
                                static_cast<std::uint64_t>(std::max(start_ms, 0.0)),
                                static_cast<float>(speed));
}

void Slot::remove_sound(MixerLink& audio) {
  if (mixer_sound && audio.mixer) audio.mixer->remove_sound(*mixer_sound);
  mixer_sound.reset();
}

}  // namespace player
