// The release check, keeping a new release and switching to it.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "player/same_content.hpp"
#include "player_impl.hpp"

namespace player {

// Looks for new releases on a schedule, keeps their files and swaps them in. refresh_step polls
// the worker threads: a check result goes to check_finished, which can start a keep job, and that
// job's result goes to keep_finished, which stages a differing release. Before begin the staged
// delivery is applied at once; afterwards it waits until play_or_defer holds back a repeat of the
// idle loop and end_of_batch applies it, or until Player::apply_staged_delivery is called. Success
// and failure both go to schedule, and a scheduled check starts only when neither thread is at
// work.
void Player::Impl::refresh_step() {
  if (closed) return;
  if (!first_check_started) {
    first_check_started = true;
    if (fetch) start_check();
  }
  if (check.results()) {
    // Finished is read before the channel: a thread that finished has sent.
    const bool ended = check.finished();
    if (std::optional<CanvasResult> result = check.results()->try_receive()) {
      check = CheckThread();
      check_finished(std::move(*result));
    } else if (ended) {
      // A thread that ended without a result would otherwise keep results() set and block every
      // later check; as a failure it goes back to the schedule.
      check = CheckThread();
      refresh_failed("the check stopped");
    }
  }
  if (keep.results() && !closed) {
    const bool ended = keep.finished();
    if (std::optional<KeepResult> result = keep.results()->try_receive()) {
      keep = KeepThread();
      keep_finished(std::move(*result));
    } else if (ended) {
      keep = KeepThread();
      refresh_failed("keeping the files stopped");
    }
  }
  if (!closed && !check.results() && !keep.results() && schedule.is_due(now())) start_check();
}

void Player::Impl::start_check() {
  schedule.clear();
  if (!fetch) return;
  // The qualifier picks the free function; without it the member of the same name would be found.
  check = player::start_check(*fetch, wake, http);
}

void Player::Impl::start_keep(const CanvasSuccess& result, bool switch_after) {
  if (!fetch || !store) return;
  // A release without a number is kept as 0: release.json must carry one.
  keep = player::start_keep(store, result.delivery_text, result.release_id,
                            result.number.value_or(0), wake);
  keep_switch = switch_after;
}

void Player::Impl::check_finished(CanvasResult result) {
  if (closed) return;
  if (auto* failure = std::get_if<CanvasFailure>(&result)) {
    refresh_failed(std::move(failure->text));
    return;
  }
  const CanvasSuccess& success = std::get<CanvasSuccess>(result);
  if (auto read = read_library(success.delivery_text); !read) {
    refresh_failed(std::move(read.error()));
    return;
  }
  if (engine) {
    if (library && same_content(library->delivery_text, success.delivery_text)) {
      // The playing release again: a newer one staged meanwhile was withdrawn.
      staged_delivery.reset();
      refresh_urls(success.delivery_text);
      start_keep(success, false);
    } else if (auto built = engine::load_delivery(success.delivery_text); built) {
      // The engine just built only proves that the delivery loads and is then dropped; the playing
      // one can be replaced after the files are kept.
      start_keep(success, true);
    } else {
      reports.emplace_back(
          Error{std::string(engine::code_name(built.error().code)), built.error().message});
    }
  } else {
    load_delivery(success.delivery_text);
    if (load_error) {
      reports.emplace_back(Error{load_error->code, load_error->detail});
    } else {
      // A copy, so that input may change replay_inputs while the loop runs.
      const std::map<std::string, engine::InputValue> values = replay_inputs;
      for (const auto& [name, value] : values)
        input(engine::SetInput{name, value});
      prepare_first_clip();
      start_keep(success, false);
    }
  }
  // Without a keep job started, its end schedules nothing.
  if (!keep.results()) schedule.succeeded(now());
}

void Player::Impl::keep_finished(KeepResult result) {
  if (closed) return;
  if (!result) {
    refresh_failed(std::move(result.error().text));
    return;
  }
  if (keep_switch) {
    staged_delivery = std::move(result->delivery_text);
    if (!begun) apply_staged_delivery();
  }
  schedule.succeeded(now());
}

void Player::Impl::refresh_failed(std::string detail) {
  reports.emplace_back(Error{"refresh_failed", std::move(detail)});
  schedule.failed(now(), engine.has_value());
}

void Player::Impl::refresh_urls(std::string_view text) {
  if (closed || !library) return;
  auto fresh = read_library(text);
  if (!fresh) {
    reports.emplace_back(Error{"refresh_failed", std::move(fresh.error())});
    return;
  }
  if (!same_content(library->delivery_text, text)) {
    reports.emplace_back(Error{"refresh_mismatch", "the delivery is another release"});
    return;
  }
  Library& current = *library;
  Library& incoming = *fresh;
  for (auto& entry : incoming.clips) {
    const auto found = current.clips.find(entry.first);
    if (found == current.clips.end()) continue;
    Clip& clip = entry.second;
    // Only the file locations change; the clip's other fields stay. These three are replaced even
    // when the new delivery leaves them empty, unlike still_url below.
    found->second.variants = std::move(clip.variants);
    found->second.file = std::move(clip.file);
    found->second.sound = std::move(clip.sound);
  }
  for (auto& entry : incoming.stills)
    current.stills[entry.first] = std::move(entry.second);
  if (incoming.still_url) current.still_url = std::move(incoming.still_url);
  current.signed_url_expires_ms = incoming.signed_url_expires_ms;
  // Clips that failed, perhaps on expired URLs, get another chance; one that
  // fails again is marked anew.
  const std::map<std::string, ClipFault> retry = std::exchange(failed_clips, {});
  // retry was taken out of failed_clips first, because preload_check can put names back there
  // during this loop.
  for (const auto& [name, fault] : retry) {
    if (engine) engine->mark_usable(name);
    preload_check(name);
  }
  prune_loaded_sounds();
}

bool Player::Impl::apply_staged_delivery() {
  if (!staged_delivery) return false;
  std::string text = std::move(*staged_delivery);
  // Cleared before loading, so a refused delivery is not tried again at the next batch.
  staged_delivery.reset();
  if (closed) return false;

  // The playing release is moved aside: load_delivery works on empty members, and a refusal puts
  // everything back, autoplay included.
  std::string old_text = std::exchange(delivery_text, {});
  std::optional<engine::Engine> old_engine = std::exchange(engine, std::nullopt);
  std::optional<Library> old_library = std::exchange(library, std::nullopt);
  std::optional<LoadError> old_error = std::exchange(load_error, std::nullopt);
  const bool old_autoplay = autoplay;
  load_delivery(text);
  if (!engine || load_error) {
    const std::optional<LoadError> refused = std::move(load_error);
    delivery_text = std::move(old_text);
    engine = std::move(old_engine);
    library = std::move(old_library);
    load_error = std::move(old_error);
    autoplay = old_autoplay;
    if (refused) reports.emplace_back(Error{refused->code, refused->detail});
    return false;
  }

  failed_clips.clear();
  preloaded_loop.reset();
  pending_sounds.clear();
  // The old release's files say nothing about the new one's clips.
  std::erase_if(requests, [](const auto& entry) {
    return std::holds_alternative<PreloadCheck>(entry.second);
  });
  if (begun) {
    stop_sounds(true);
    // Without records, file replies for the old clips are dropped. current_slot stays as it is, so
    // the next play_clip finds nothing to restart and loads into the other slot.
    records = {};
    still_record.reset();
    // The new engine's time begins at 0; if paused, the clock stays there until start_clock.
    clock_accum = 0;
    clock_mark = now();
    clock_running = !paused;
    // Ahead of anything queued: the new engine starts where the old one
    // stands, with the inputs as they are.
    std::vector<engine::Command> first{engine::Start{false}};
    for (const auto& [name, value] : replay_inputs)
      first.emplace_back(engine::SetInput{name, value});
    // In a running pass the commands go ahead of what is waiting: with X queued and inputs a and
    // b, the queue becomes Start, a, b, X.
    if (in_send) {
      queue.insert(queue.begin(), first.begin(), first.end());
    } else {
      // No pass runs, so nothing is queued: this one starts it.
      const engine::Command last = first.back();
      // The last command is left for send, and the others go into the queue ahead of it. Without
      // inputs Start is the last and nothing is inserted.
      first.pop_back();
      queue.insert(queue.begin(), first.begin(), first.end());
      send(last);
    }
  } else {
    replay_input_history(*engine);
    if (shell_started) prepare_first_clip();
  }
  prune_loaded_sounds();
  return true;
}

void Player::Impl::play_or_defer(const engine::PlayClip& clip) {
  if (!clip.moves && staged_delivery && current_slot && library && library->initial_node) {
    const std::optional<ClipRecord>& on_screen = records.at(*current_slot);
    const Clip* entry = clip_of(clip.name);
    // Deferred only when the clip on screen is asked for again and both starts and ends at the
    // initial node. Anything else, such as a transition or a warmed-up clip, goes to play_clip at
    // once.
    if (on_screen && on_screen->name == clip.name && !on_screen->moves && !on_screen->warm_up &&
        entry != nullptr && entry->source == *library->initial_node &&
        entry->target == *library->initial_node) {
      deferred_clip = DeferredClip{clip.name, clip.speed, {}};
      return;
    }
  }
  play_clip(clip.name, clip.moves, clip.speed, false);
}

bool Player::Impl::hold_with_deferred(const std::string& name) {
  if (!deferred_clip || deferred_clip->name != name) return false;
  deferred_clip->sounds.push_back(name);
  return true;
}

void Player::Impl::end_of_batch() {
  if (!deferred_clip) return;
  // Moved out before anything runs, so a batch started by apply_staged_delivery does not meet the
  // same clip again.
  DeferredClip held = std::move(*deferred_clip);
  deferred_clip.reset();
  if (apply_staged_delivery()) return;  // the held sounds belong to the old release
  // Reached when the staged delivery was refused or is gone by now; the clip then plays as asked,
  // followed by its sounds.
  play_clip(held.name, false, held.speed, false);
  for (const std::string& name : held.sounds)
    play_clip_sound(name);
}

// Only asks both threads to stop; join_refresh then waits for them, so the two can wind down side
// by side.
void Player::Impl::stop_refresh() {
  staged_delivery.reset();
  deferred_clip.reset();
  check.request_stop();
  keep.request_stop();
}

void Player::Impl::join_refresh() {
  // Each aborts its transfer and ends within a fraction of a second.
  check = CheckThread();
  keep = KeepThread();
}

void Player::refresh_step() {
  impl_->refresh_step();
}
const std::optional<std::string>& Player::staged_delivery() const {
  return impl_->staged_delivery;
}
bool Player::apply_staged_delivery() {
  return impl_->apply_staged_delivery();
}
void Player::refresh_urls(std::string_view text) {
  impl_->refresh_urls(text);
}
std::optional<double> Player::refresh_due() const {
  return impl_->schedule.due();
}
double Player::retry_delay() const {
  return impl_->schedule.retry_delay();
}
bool Player::refreshing() const {
  // A job that has finished still counts until refresh_step collects its result.
  return impl_->check.results() != nullptr || impl_->keep.results() != nullptr;
}
bool Player::playable() const {
  return impl_->engine.has_value();
}

}  // namespace player
