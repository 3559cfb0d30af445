// The public Player, the engine's queue, pause, size, sound and close.
#include "player/player.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <variant>

#include "player_impl.hpp"

namespace player {
namespace {

// There is no default case, so a compiler can warn when a new state is not handled. A value
// outside the enumeration aborts.
SlotView::State view_of(SlotState s) {
  switch (s) {
    case SlotState::empty:
      return SlotView::State::empty;
    case SlotState::opening:
      return SlotView::State::opening;
    case SlotState::ready:
      return SlotView::State::ready;
    case SlotState::failed:
      return SlotView::State::failed;
  }
  std::abort();
}

}  // namespace

Player::Impl::Impl(PlayerSetup s)
    : clock(s.clock),
      store(std::move(s.store)),
      requests_out(base::Channel<LoaderRequest>::make()),
      replies_in(base::Channel<SoundReply>::make()),
      audio{std::move(s.mixer), std::move(s.audio_clock)},
      target_width(s.width),
      target_height(s.height),
      wake(std::move(s.wake)),
      decoder_threads(s.decoder_threads) {
  if (clock == nullptr) std::abort();
  fetch = std::move(s.fetch);
  http = s.http ? std::move(s.http) : net::shared_http_client();
  // Started last, since it works with both channels, the store and the wake-up. It is given the
  // members because the fields of s have been moved from.
  loader = start_sound_file_loader(requests_out, replies_in, store, wake);
}

// Handles commands one at a time in the order they arrive. A send made while another is running
// only queues its command, and the outer loop picks it up, so the engine is not re-entered halfway
// through a batch of outputs.
void Player::Impl::send(const engine::Command& command) {
  queue.push_back(command);
  if (in_send) return;
  in_send = true;
  while (!queue.empty()) {
    const engine::Command next = std::move(queue.front());
    queue.pop_front();
    // Without an engine the queued commands are dropped, not saved for a later one.
    if (!engine) {
      queue.clear();
      break;
    }
    const std::vector<engine::Output> outputs = engine->handle(next, now_ms(), current_token);
    for (const engine::Output& output : outputs)
      carry_out(output);
    end_of_batch();
  }
  in_send = false;
  // These run once after the queue has drained, not after each command, so they see the final
  // state.
  prefetch();
  recompute_deadline();
}

void Player::Impl::carry_out(const engine::Output& output) {
  std::visit(Overloaded{
                 [&](const engine::PlayClip& o) { play_or_defer(o); },
                 [&](const engine::ShowStill& o) { show_still(o.node, false); },
                 [&](const engine::Preload& o) { preload_check(o.name); },
                 [&](const engine::PlaySound& o) {
                   if (!hold_with_deferred(o.name)) play_clip_sound(o.name);
                 },
                 [&](const engine::StopSounds& o) { stop_sounds(o.loops_only); },
                 [&](const engine::PoseSet& o) { reports.emplace_back(PoseShown{o.name}); },
                 [&](const engine::ClipInterrupted&) {},
                 [&](const engine::TriggerDone& o) {
                   reports.emplace_back(EngineNotice{o.name, o.used});
                 },
                 [&](const engine::Error& o) {
                   // A clip timeout also clears the slots that were still being prepared. The
                   // error itself is reported below for this code as for the others.
                   if (o.code == engine::ErrorCode::clip_timeout) {
                     abandon_pending();
                     // The engine gave the clip up: its file was not had in time.
                     if (o.detail) note_failed(*o.detail, ClipFault::file);
                   }
                   reports.emplace_back(
                       Error{std::string(engine::code_name(o.code)), o.detail.value_or("")});
                 },
             },
             output);
}

// Gives up the clips that are not on screen and notes each as failed because of its file. With no
// current slot the comparison is false for both indexes, so both records are dropped.
void Player::Impl::abandon_pending() {
  for (int i = 0; i < 2; ++i) {
    std::optional<ClipRecord>& record = records.at(i);
    if (current_slot == i || !record) continue;
    // The name lives in the record, so the failure is noted before the reset.
    note_failed(record->name, ClipFault::file);
    record.reset();
  }
}

// Playback is paused while either flag is set, so clearing one is not enough if the other remains.
// Before begin and after close the call does nothing, and an unchanged result returns early, which
// makes repeated calls harmless.
void Player::Impl::update_pause() {
  if (!begun || closed) return;
  const bool p = paused_by_shell || paused_quiet;
  if (p == paused) return;
  paused = p;
  const double x = now();
  if (p) {
    stop_clock();
    // No engine deadline stands during a pause; recompute_deadline sets it anew at the end of the
    // resume path.
    engine_deadline.reset();
    if (current_slot) slots.at(*current_slot).pause(x, audio);
    if (audio.present()) audio.mixer->set_paused(*audio.clock, true);
    return;
  }
  start_clock();
  if (audio.present()) audio.mixer->set_paused(*audio.clock, false);
  if (current_slot) {
    const std::optional<ClipRecord>& on_screen = records.at(*current_slot);
    // A clip whose end has been reported is left as it is, so resuming does not start it again.
    if (on_screen && !on_screen->end_reported) {
      slots.at(*current_slot).play(on_screen->speed, x, audio);
    }
  }
  // The list is moved to a local first: should handling a command hold back further ones, the loop
  // would otherwise walk a vector that is changing. The clear gives the moved-from member a known
  // empty state.
  std::vector<engine::Command> held = std::move(held_commands);
  held_commands.clear();
  for (const engine::Command& c : held)
    send(c);
  recompute_deadline();
}

void Player::Impl::set_size(std::uint32_t w, std::uint32_t h) {
  // A size with a zero side is ignored and the last usable one stays. An unchanged size also
  // returns before the prefetch.
  if (w == 0 || h == 0 || (w == target_width && h == target_height)) return;
  target_width = w;
  target_height = h;
  prefetch();
}

void Player::Impl::set_sound(bool on) {
  sound_on = on;
  // A looping sound comes back at its next PlaySound.
  if (!on) stop_sounds(false);
  const double x = now();
  for (int i = 0; i < 2; ++i) {
    const std::optional<ClipRecord>& record = records.at(i);
    // A slot is audible only if sound is on and its clip has audio; a clip without audio stays
    // muted even when sound is switched on.
    if (record) slots.at(i).set_muted(!(sound_on && has_audio(record->name)), x, audio);
  }
}

// Can be called repeatedly: the flag is set first and later calls return at once. The destructor
// and move assignment rely on this, since they also close a player that was closed explicitly.
void Player::Impl::close() {
  if (closed) return;
  closed = true;
  ++request_counter;
  engine_deadline.reset();
  // Every worker is told first: one may wait for a file another downloads.
  stop_refresh();
  loader.abort();
  join_refresh();
  requests.clear();
  immediate.clear();
  stop_sounds(false);
  pending_sounds.clear();
  // Has to come before the slots and the still are cleared, because picture() reads them. A redraw
  // is requested only if something was on show.
  if (picture() != nullptr) redraw = true;
  for (Slot& s : slots)
    s.close(audio);
  records = {};
  current_slot.reset();
  still_record.reset();
  still_picture.reset();
  engine.reset();
}

Player::Player(PlayerSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}
// A moved-from Player has no Impl. The destructor and move assignment check for that, but the
// forwarding methods do not, so it may only be destroyed or assigned to.
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&& other) noexcept {
  // Without this test a self-assignment would close the player it is meant to keep.
  if (this != &other) {
    // The old player is closed before the new Impl takes its place, so its workers and sounds are
    // stopped first.
    if (impl_) impl_->close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Player::~Player() {
  if (impl_) impl_->close();
}

void Player::load_delivery(std::string_view text) {
  impl_->load_delivery(text);
}
const std::optional<Player::LoadError>& Player::load_error() const {
  return impl_->load_error;
}
void Player::input(const engine::Command& command) {
  impl_->input(command);
}
// The reference points into the Impl, so it must not be used after the Player is gone, and its
// contents can change with later calls.
const std::map<std::string, engine::InputValue>& Player::replay_inputs() const {
  return impl_->replay_inputs;
}
const std::vector<engine::Command>& Player::input_history() const {
  return impl_->input_history;
}
void Player::mark_shell_started() {
  impl_->mark_shell_started();
}
void Player::prepare_first_clip() {
  impl_->prepare_first_clip();
}
bool Player::first_clip_ready() const {
  return impl_->first_clip_ready;
}
void Player::fix_autoplay(bool on) {
  impl_->autoplay = on;
  impl_->autoplay_fixed = true;
}
void Player::begin() {
  impl_->begin();
}
bool Player::begun() const {
  return impl_->begun;
}
void Player::send(const engine::Command& command) {
  impl_->send(command);
}
// Only records the flag, as set_paused_quiet does. Nothing is paused or resumed until update_pause
// is called, so both flags can be set for a single change.
void Player::set_paused_by_shell(bool paused) {
  impl_->paused_by_shell = paused;
}
void Player::set_paused_quiet(bool paused) {
  impl_->paused_quiet = paused;
}
void Player::update_pause() {
  impl_->update_pause();
}
void Player::set_size(std::uint32_t width, std::uint32_t height) {
  impl_->set_size(width, height);
}
void Player::set_sound(bool on) {
  impl_->set_sound(on);
}
void Player::pump() {
  impl_->pump();
}
void Player::advance_slots() {
  impl_->advance_slots();
}
void Player::close() {
  impl_->close();
}
std::uint64_t Player::now_ms() const {
  return impl_->now_ms();
}
std::optional<std::uint64_t> Player::engine_deadline() const {
  return impl_->engine_deadline;
}

// The current slot's frame comes first. While that slot has none the still is returned, and null
// if there is no still either. The pointer leads into the slot or the still, so callers must not
// keep it across calls that replace or close them.
const media::FrameBuffer* Player::Impl::picture() const {
  if (current_slot) {
    const std::optional<media::FrameBuffer>& shown = slots.at(*current_slot).picture;
    if (shown) return &*shown;
  }
  return still_picture ? &*still_picture : nullptr;
}

const media::FrameBuffer* Player::picture() const {
  return impl_->picture();
}

// Reads and clears the flag in one step, so each request for a redraw is handed out once.
bool Player::take_redraw() {
  return std::exchange(impl_->redraw, false);
}
// Hands the collected reports to the caller and leaves an empty list, so each report is delivered
// once.
std::vector<PlayerReport> Player::take_reports() {
  return std::exchange(impl_->reports, {});
}
std::optional<int> Player::current_slot() const {
  return impl_->current_slot;
}
// Null means either that no library is loaded or that it has no capabilities. Otherwise the
// pointer leads into the library and lasts no longer than it.
const json::Value* Player::capabilities() const {
  const std::optional<Library>& library = impl_->library;
  if (!library) return nullptr;
  const std::optional<json::Value>& capabilities = library->capabilities;
  return capabilities ? &*capabilities : nullptr;
}

std::uint64_t Player::current_token() const {
  return impl_->current_token;
}

SoundsView Player::sounds() const {
  SoundsView view;
  view.pending = impl_->pending_sounds.size();
  view.loaded = impl_->loaded_sounds.size();
  for (const Impl::ActiveSound& a : impl_->active_sounds)
    view.active.push_back({a.id, a.looping});
  return view;
}

bool Player::playing() const {
  const std::optional<int> current = impl_->current_slot;
  return current && impl_->slots.at(*current).playing;
}

bool Player::waiting_for_files() const {
  return !impl_->pending_sounds.empty() || !impl_->immediate.empty() ||
         std::ranges::any_of(impl_->slots,
                             [](const Slot& s) { return s.state == SlotState::opening; });
}

// Copies one slot's state at this moment. The index is 0 or 1; without a record the clip and token
// keep their defaults, and without a decoder so do the two fields set last.
SlotView Player::slot(int index) const {
  const Slot& s = impl_->slots.at(index);
  SlotView view;
  view.state = view_of(s.state);
  view.file = s.path;
  if (const std::optional<ClipRecord>& r = impl_->records.at(index)) {
    view.clip = r->name;
    view.token = r->token;
  }
  view.generation = s.generation;
  view.width = s.width;
  view.height = s.height;
  view.playing = s.playing;
  view.ended = s.ended;
  view.position_ms = s.position(impl_->now());
  if (s.decoder) {
    view.frames_waiting = s.decoder->frames_waiting();
    // Any status other than running counts as over, whatever ended the decoding.
    view.run_over = s.decoder->status() != media::DecodeStatus::running;
  }
  return view;
}

}  // namespace player
