#include "player/player.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/engine.hpp"
#include "media/still.hpp"
#include "platform/random.hpp"
#include "player/channel.hpp"
#include "player/library.hpp"
#include "player/loader.hpp"
#include "player/names.hpp"
#include "player/sound_loader.hpp"
#include "slot.hpp"

namespace player {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

struct ClipRecord {
  std::string name;  // the edge id, or "still:" and the node id
  std::optional<std::string> key;
  double speed = 1;
  std::uint64_t token = 0;
  bool moves = false;
  bool warm_up = false;  // prepare only, do not start
  bool end_reported = false;
  bool file_ready = false;  // the file was handed to the slot
};

struct ClipFile {
  int slot = 0;
  std::uint64_t token = 0;
};
struct Prefetch {
  std::string key;
  int slot = 0;
};
struct PreloadCheck {
  std::string name;
};
struct StillFile {
  std::uint64_t token = 0;
};
using RequestPurpose = std::variant<ClipFile, Prefetch, PreloadCheck, StillFile>;

struct ChosenFile {
  std::string url;
  std::string key;
};

// The variant for the character's size: the smallest at least as large as
// its longer side, else the plain file, else the largest variant.
std::optional<ChosenFile> choose_file(const Clip& clip, std::uint32_t width, std::uint32_t height) {
  const auto size = static_cast<double>(std::max(width, height));
  for (const auto& [side, url] : clip.variants) {
    if (static_cast<double>(side) >= size)
      return ChosenFile{url, clip.id + "@" + std::to_string(side)};
  }
  if (clip.file) return ChosenFile{*clip.file, clip.id};
  if (!clip.variants.empty()) {
    const auto& [side, url] = clip.variants.back();
    return ChosenFile{url, clip.id + "@" + std::to_string(side)};
  }
  return std::nullopt;
}

std::uint64_t fresh_seed() {
  std::uint64_t seed = 0;
  while (seed == 0) {
    std::array<std::byte, sizeof seed> bytes{};
    platform::random_bytes(bytes);
    for (const std::byte b : bytes)
      seed = (seed << 8U) | std::to_integer<std::uint64_t>(b);
  }
  return seed;
}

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

struct Player::Impl {
  explicit Impl(PlayerSetup s)
      : clock(s.clock),
        store(std::move(s.store)),
        requests_out(Channel<LoaderRequest>::make()),
        replies_in(Channel<SoundReply>::make()),
        audio{std::move(s.mixer), std::move(s.audio_clock)},
        target_width(s.width),
        target_height(s.height),
        wake(std::move(s.wake)),
        decoder_threads(s.decoder_threads) {
    if (clock == nullptr) std::abort();
    loader = start_sound_file_loader(requests_out, replies_in, store, wake);
  }

  // ---- the player clock

  double now() const { return clock->now(); }

  std::uint64_t now_ms() const {
    const double running = clock_running ? std::max(now() - clock_mark, 0.0) : 0.0;
    const double ms = std::floor((running + clock_accum) * 1000.0);
    if (!(ms >= 0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
  }

  void start_clock() {
    if (clock_running) return;
    clock_running = true;
    clock_mark = now();
  }

  void stop_clock() {
    if (clock_running) clock_accum += std::max(now() - clock_mark, 0.0);
    clock_running = false;
  }

  // ---- the engine's queue

  void send(const engine::Command& command) {
    queue.push_back(command);
    if (in_send) return;
    in_send = true;
    while (!queue.empty()) {
      const engine::Command next = std::move(queue.front());
      queue.pop_front();
      if (!engine) {
        queue.clear();
        break;
      }
      const std::vector<engine::Output> outputs = engine->handle(next, now_ms(), current_token);
      for (const engine::Output& output : outputs)
        carry_out(output);
    }
    in_send = false;
    prefetch();
    recompute_deadline();
  }

  void carry_out(const engine::Output& output) {
    std::visit(Overloaded{
                   [&](const engine::PlayClip& o) { play_clip(o.name, o.moves, o.speed, false); },
                   [&](const engine::ShowStill& o) { show_still(o.node, false); },
                   [&](const engine::Preload& o) { preload_check(o.name); },
                   [&](const engine::PlaySound&) {},
                   [&](const engine::StopSounds&) {},
                   [&](const engine::PoseSet& o) { reports.emplace_back(PoseShown{o.name}); },
                   [&](const engine::ClipInterrupted&) {},
                   [&](const engine::TriggerDone& o) {
                     reports.emplace_back(EngineNotice{o.name, o.used});
                   },
                   [&](const engine::Error& o) {
                     if (o.code == engine::ErrorCode::clip_timeout) abandon_pending();
                     reports.emplace_back(
                         Error{std::string(engine::code_name(o.code)), o.detail.value_or("")});
                   },
               },
               output);
  }

  // A clip that never started: what the idle slot prepares is given up.
  void abandon_pending() {
    for (int i = 0; i < 2; ++i) {
      std::optional<ClipRecord>& record = records.at(i);
      if (current_slot == i || !record) continue;
      failed_clips.insert(record->name);
      record.reset();
    }
  }

  void recompute_deadline() {
    engine_deadline = std::nullopt;
    if (begun && !paused && !closed && engine) engine_deadline = engine->next_timer();
  }

  // ---- clips

  const Clip* clip_of(std::string_view name) const {
    if (!library) return nullptr;
    const auto found = library->clips.find(std::string(name));
    return found == library->clips.end() ? nullptr : &found->second;
  }

  std::optional<ChosenFile> file_for(std::string_view name) const {
    const Clip* clip = clip_of(name);
    if (clip == nullptr) return std::nullopt;
    return choose_file(*clip, target_width, target_height);
  }

  bool has_audio(std::string_view name) const {
    const Clip* clip = clip_of(name);
    return clip != nullptr && clip->has_audio;
  }

  bool at_target_size(int index) const {
    const Slot& s = slots.at(index);
    return s.width == target_width && s.height == target_height;
  }

  void play_clip(const std::string& name, bool moves, double speed, bool warm_up) {
    const std::uint64_t token = ++request_counter;
    current_token = token;
    const std::optional<ChosenFile> file = file_for(name);
    const std::optional<std::string> key =
        file ? std::optional<std::string>(file->key) : std::nullopt;

    if (current_slot) {
      const int cur = *current_slot;
      std::optional<ClipRecord>& record = records.at(cur);
      if (record && record->name == name && at_target_size(cur) &&
          (record->warm_up || (!moves && !record->moves && record->key == key))) {
        restart_in_place(cur, ClipRecord{name, key, speed, token, moves, false, false, true},
                         warm_up);
        return;
      }
    }

    const int index = current_slot ? 1 - *current_slot : 0;
    const ClipRecord record{name, key, speed, token, moves, warm_up, false, false};
    records.at(index) = record;
    if (!file) {
      clip_failure(record, index);
      return;
    }
    requests[request_file(file->url)] = ClipFile{index, token};
    pump();
  }

  void restart_in_place(int cur, ClipRecord record, bool warm_up) {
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

  // The handover: the slot's clip goes on screen.
  void switch_to(int index) {
    const double x = now();
    if (current_slot && *current_slot != index) {
      slots.at(*current_slot).pause(x, audio);
      records.at(*current_slot).reset();
    }
    current_slot = index;
    still_record.reset();
    still_picture.reset();
    redraw = true;
    const std::optional<ClipRecord> held = records.at(index);
    if (!held) return;
    const ClipRecord& record = *held;
    Slot& slot = slots.at(index);
    slot.set_muted(!(sound_on && has_audio(record.name)), x, audio);
    if (record.warm_up) {
      first_ready();
      return;
    }
    if (!paused) slot.play(record.speed, x, audio);
    shown(record.name, record.speed, record.moves);
    send(engine::ClipStarted{record.name, record.token});
  }

  void shown(const std::string& name, double speed, std::optional<bool> moves) {
    reports.emplace_back(ClipShown{name, speed, moves});
    if (!moves.value_or(false)) return;
    const Clip* clip = clip_of(name);
    if (clip == nullptr || !clip->movement) return;
    reports.emplace_back(
        ClipMovement{name, *clip->movement, speed, static_cast<double>(clip->duration_ms) / speed});
  }

  void first_ready() {
    first_clip_ready = true;
    if (autoplay && !begun) begin();
  }

  void clip_failure(const ClipRecord& record, int index) {
    const ClipRecord failed = record;  // the slot's record may go below
    std::optional<ClipRecord>& held = records.at(index);
    if (current_slot != index && held && held->token == failed.token) held.reset();
    if (failed.warm_up) {
      first_ready();
      return;
    }
    failed_clips.insert(failed.name);
    send(engine::ClipFailed{failed.name});
  }

  void mark_unusable(const std::string& name) {
    failed_clips.insert(name);
    if (engine) engine->mark_unusable(name);
  }

  void preload_check(const std::string& name) {
    const Clip* clip = clip_of(name);
    if (clip != nullptr && clip->looping) preloaded_loop = name;
    const std::optional<ChosenFile> file = file_for(name);
    if (!file) {
      mark_unusable(name);
      return;
    }
    requests[request_file(file->url)] = PreloadCheck{name};
  }

  // The looping clip preloaded last continues the transition on screen when
  // it plays in the node the transition leads to.
  bool continues(const std::string& loop, const ClipRecord& on_screen) const {
    const Clip* next = clip_of(loop);
    const Clip* now_playing = clip_of(on_screen.name);
    return next != nullptr && now_playing != nullptr && next->source == now_playing->target;
  }

  void prefetch() {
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
      if (!on_screen->moves) {
        prediction = on_screen->name;
      } else if (preloaded_loop && continues(*preloaded_loop, *on_screen)) {
        prediction = preloaded_loop;
      }
    }
    if (!prediction) return;
    const std::optional<ChosenFile> file = file_for(*prediction);
    if (!file) return;
    if (on_screen != nullptr && on_screen->name == *prediction && on_screen->key == file->key &&
        at_target_size(cur)) {
      return;
    }
    for (const auto& [id, purpose] : requests) {
      const auto* p = std::get_if<Prefetch>(&purpose);
      if (p != nullptr && p->key == file->key && p->slot == idle) return;
    }
    requests[request_file(file->url)] = Prefetch{file->key, idle};
  }

  // ---- stills

  void show_still(const std::optional<std::string>& node, bool warm_up) {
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

  void show_still_picture(ClipRecord record, std::optional<media::FrameBuffer> still) {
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

  // ---- files

  // A file that is already here is resolved at once; anything else goes to
  // a loader thread.
  std::uint64_t request_file(const std::string& url) {
    const std::uint64_t id = ++loader_counter;
    std::error_code ec;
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

  void pump() {
    while (!immediate.empty()) {
      SoundReply reply = std::move(immediate.front());
      immediate.pop_front();
      arrived(reply);
    }
    for (;;) {
      std::optional<SoundReply> reply = replies_in->try_receive();
      if (!reply) break;
      arrived(*reply);
    }
  }

  void arrived(const SoundReply& reply) {
    const auto found = requests.find(reply.id);
    if (found == requests.end()) return;
    const RequestPurpose purpose = std::move(found->second);
    requests.erase(found);
    if (closed) return;
    std::visit(Overloaded{
                   [&](const ClipFile& p) { clip_file_arrived(p, reply); },
                   [&](const Prefetch& p) {
                     if (reply.error || records.at(p.slot) || current_slot == p.slot) return;
                     slots.at(p.slot).open(reply.path, target_width, target_height, now(),
                                           decode_options(), audio);
                   },
                   [&](const PreloadCheck& p) {
                     if (reply.error) {
                       mark_unusable(p.name);
                     } else {
                       failed_clips.erase(p.name);
                       if (engine) engine->mark_usable(p.name);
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

  void clip_file_arrived(const ClipFile& p, const SoundReply& reply) {
    std::optional<ClipRecord>& record = records.at(p.slot);
    if (p.token != current_token || !record || record->token != p.token) return;
    if (reply.error) {
      clip_failure(*record, p.slot);
      return;
    }
    const bool ready = slots.at(p.slot).open(reply.path, target_width, target_height, now(),
                                             decode_options(), audio);
    record->file_ready = true;
    if (ready) switch_to(p.slot);
  }

  media::DecodeOptions decode_options() const { return {decoder_threads, wake}; }

  // ---- the frame

  void advance_slots() {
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
          if (record->file_ready && current_slot != i) clip_failure(*record, i);
          break;
        case Slot::Change::ended:
          if (current_slot == i && !record->end_reported && !record->warm_up) {
            record->end_reported = true;
            send(engine::ClipEnded{record->name});
          }
          break;
        case Slot::Change::broke:
          if (current_slot == i && !record->warm_up && !record->end_reported) {
            clip_failure(*record, i);
          }
          break;
      }
    }
    if (engine_deadline && now_ms() >= *engine_deadline) {
      engine_deadline.reset();
      send(engine::Tick{});
    }
  }

  // ---- delivery, begin, pause

  void load_delivery(std::string_view text) {
    delivery_text = std::string(text);
    // Read once for the engine and the catalogue.
    auto document = json::parse(text);
    if (!document) {
      engine.reset();
      library.reset();
      load_error = LoadError{std::string(engine::code_name(engine::DeliveryCode::unreadable)),
                             std::move(document.error().message)};
      if (!autoplay_fixed) autoplay = true;
      return;
    }
    auto built = engine::load_parsed_delivery(*document, text);
    if (!built) {
      engine.reset();
      library.reset();
      load_error =
          LoadError{std::string(engine::code_name(built.error().code)), built.error().message};
    } else if (auto read = read_parsed_library(*document, text); !read) {
      engine.reset();
      library.reset();
      load_error = LoadError{"unreadable", read.error()};
    } else {
      built->set_seed(fresh_seed());
      engine = std::move(*built);
      library = std::move(*read);
      load_error.reset();
    }
    if (!autoplay_fixed) autoplay = !library || library->auto_play;
  }

  void begin() {
    begun = true;
    paused_by_shell = false;
    start_clock();
    send(engine::Start{true});
    std::vector<engine::Command> early = std::move(early_commands);
    early_commands.clear();
    for (const engine::Command& c : early)
      send(c);
    update_pause();
  }

  void update_pause() {
    if (!begun || closed) return;
    const bool p = paused_by_shell || paused_quiet;
    if (p == paused) return;
    paused = p;
    const double x = now();
    if (p) {
      stop_clock();
      engine_deadline.reset();
      if (current_slot) slots.at(*current_slot).pause(x, audio);
      if (audio.present()) audio.mixer->set_paused(*audio.clock, true);
      return;
    }
    start_clock();
    if (audio.present()) audio.mixer->set_paused(*audio.clock, false);
    if (current_slot) {
      const std::optional<ClipRecord>& on_screen = records.at(*current_slot);
      if (on_screen && !on_screen->end_reported) {
        slots.at(*current_slot).play(on_screen->speed, x, audio);
      }
    }
    std::vector<engine::Command> held = std::move(held_commands);
    held_commands.clear();
    for (const engine::Command& c : held)
      send(c);
    recompute_deadline();
  }

  void set_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0 || (w == target_width && h == target_height)) return;
    target_width = w;
    target_height = h;
    prefetch();
  }

  void set_sound(bool on) {
    sound_on = on;
    const double x = now();
    for (int i = 0; i < 2; ++i) {
      const std::optional<ClipRecord>& record = records.at(i);
      if (record) slots.at(i).set_muted(!(sound_on && has_audio(record->name)), x, audio);
    }
  }

  void close() {
    if (closed) return;
    closed = true;
    ++request_counter;
    engine_deadline.reset();
    loader.stop();
    requests.clear();
    immediate.clear();
    for (Slot& s : slots)
      s.close(audio);
    records = {};
    current_slot.reset();
    engine.reset();
  }

  const platform::Clock* clock;
  std::shared_ptr<KeptStore> store;
  std::shared_ptr<Channel<LoaderRequest>> requests_out;
  std::shared_ptr<Channel<SoundReply>> replies_in;
  FileLoader loader;
  std::uint64_t loader_counter = 0;
  std::deque<SoundReply> immediate;  // results that were ready at once
  MixerLink audio;
  std::uint32_t target_width;
  std::uint32_t target_height;
  base::WakeUp wake;
  int decoder_threads;

  bool clock_running = false;
  double clock_mark = 0;
  double clock_accum = 0;
  std::optional<std::uint64_t> engine_deadline;

  std::array<Slot, 2> slots;
  std::array<std::optional<ClipRecord>, 2> records;
  std::optional<int> current_slot;
  std::optional<Library> library;
  std::optional<engine::Engine> engine;
  std::string delivery_text;
  std::optional<LoadError> load_error;
  std::vector<PlayerReport> reports;
  std::vector<engine::Command> early_commands;
  std::vector<engine::Command> held_commands;
  std::deque<engine::Command> queue;
  std::optional<ClipRecord> still_record;
  std::optional<media::FrameBuffer> still_picture;
  std::optional<std::string> preloaded_loop;
  std::set<std::string> failed_clips;
  std::map<std::uint64_t, RequestPurpose> requests;

  std::uint64_t request_counter = 0;
  std::uint64_t current_token = 0;
  bool redraw = false;
  bool sound_on = true;
  bool autoplay = true;
  bool autoplay_fixed = false;
  bool first_clip_ready = false;
  bool begun = false;
  bool paused_by_shell = false;
  bool paused_quiet = false;
  bool paused = false;
  bool closed = false;
  bool in_send = false;
};

Player::Player(PlayerSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&& other) noexcept {
  if (this != &other) {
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
void Player::begin() {
  impl_->begin();
}
void Player::send(const engine::Command& command) {
  impl_->send(command);
}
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

const media::FrameBuffer* Player::picture() const {
  if (const std::optional<int> cur = impl_->current_slot) {
    const std::optional<media::FrameBuffer>& shown = impl_->slots.at(*cur).picture;
    if (shown) return &*shown;
  }
  const std::optional<media::FrameBuffer>& still = impl_->still_picture;
  return still ? &*still : nullptr;
}

bool Player::take_redraw() {
  return std::exchange(impl_->redraw, false);
}
std::vector<PlayerReport> Player::take_reports() {
  return std::exchange(impl_->reports, {});
}
std::optional<int> Player::current_slot() const {
  return impl_->current_slot;
}
std::uint64_t Player::current_token() const {
  return impl_->current_token;
}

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
    view.run_over = s.decoder->status() != media::DecodeStatus::running;
  }
  return view;
}

}  // namespace player
