// pondel-tool studio FOLDER [--port N] [--size N] [--port-file FILE]
// A web page on 127.0.0.1 that shows the character of FOLDER as the player
// draws her, live: the picture, her runtime graph with the node and the
// clip of the moment marked, controls made from the delivery that send
// what the desktop program sends, what happened, and a new load whenever a
// file in FOLDER changes (a refused delivery is shown; the last good one
// plays on).
//
// One owner thread runs the players, as the app's frame loop does; the web
// server's threads meet it only on the board.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "base/wake_counter.hpp"
#include "command.hpp"
#include "engine/engine.hpp"
#include "graph_dot.hpp"
#include "io.hpp"
#include "media/decode.hpp"
#include "owner_loop.hpp"
#include "platform/clock.hpp"
#include "play_source.hpp"
#include "shell/controller.hpp"
#include "studio_board.hpp"
#include "studio_graph.hpp"
#include "studio_server.hpp"

namespace tool {
namespace {

namespace fs = std::filesystem;
using studio::Board;

std::atomic<bool> stop_requested{false};

extern "C" void on_stop_signal(int /*signal*/) {
  stop_requested.store(true);
}

// The system clock, which the studio can stop and move on by hand: a pause
// stops it, and a step while paused moves it on until the next frame.
class StudioClock final : public platform::Clock {
 public:
  double now() const override {
    const std::lock_guard lock(mutex_);
    return frozen_ ? frozen_at_ : platform::system_clock().now() - offset_;
  }
  void freeze() {
    const double at = now();
    const std::lock_guard lock(mutex_);
    frozen_ = true;
    frozen_at_ = at;
  }
  void thaw() {
    const std::lock_guard lock(mutex_);
    if (!frozen_) return;
    offset_ = platform::system_clock().now() - frozen_at_;
    frozen_ = false;
  }
  void move_on(double seconds) {
    const std::lock_guard lock(mutex_);
    if (frozen_) frozen_at_ += seconds;
  }

 private:
  mutable std::mutex mutex_;
  bool frozen_ = false;
  double frozen_at_ = 0;
  double offset_ = 0;
};

struct StudioArgs {
  fs::path folder;
  std::uint16_t port = 0;
  std::uint32_t size = 200;
  std::optional<fs::path> port_file;
};

std::optional<std::uint32_t> whole(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::expected<StudioArgs, std::string> studio_args(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.options = {"--port", "--size", "--port-file"}});
  if (!parsed) return std::unexpected(parsed.error().message("studio"));
  if (parsed->operands.size() != 1) return std::unexpected("studio: a FOLDER is needed");
  StudioArgs out;
  out.folder = base::path_from_utf8(parsed->operands.front());
  if (const auto port = parsed->value("--port")) {
    const auto n = whole(*port);
    if (!n || *n > 65535) return std::unexpected("studio: --port wants 0 to 65535");
    out.port = static_cast<std::uint16_t>(*n);
  }
  if (const auto size = parsed->value("--size")) {
    const auto n = whole(*size);
    if (!n || *n < 1 || *n > media::max_frame_side) {
      return std::unexpected("studio: --size wants 1 to " + std::to_string(media::max_frame_side));
    }
    out.size = *n;
  }
  if (const auto file = parsed->value("--port-file")) out.port_file = base::path_from_utf8(*file);
  return out;
}

// What the folder holds, to see that something changed.
using Snapshot = std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>>;

Snapshot snapshot(const fs::path& folder) {
  Snapshot out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    out[it->path()] = {it->file_size(entry_ec), it->last_write_time(entry_ec)};
  }
  return out;
}

std::string text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The picture as the page draws it: width, height and its number (u32,
// little-endian) and straight RGBA rows.
std::shared_ptr<const std::string> page_picture(const media::FrameBuffer& frame,
                                                std::uint32_t number) {
  constexpr std::size_t header = 12;
  auto out = std::make_shared<std::string>(header + frame.pixels.size(), '\0');
  std::string& bytes = *out;
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((frame.width >> (8 * i)) & 0xff);
    bytes[4 + i] = static_cast<char>((frame.height >> (8 * i)) & 0xff);
    bytes[8 + i] = static_cast<char>((number >> (8 * i)) & 0xff);
  }
  const std::uint8_t* in = frame.pixels.data();
  char* to = bytes.data() + header;
  for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
    const unsigned a = in[i + 3];
    const auto straight = [a](unsigned c) {
      return static_cast<char>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
    };
    to[i] = straight(in[i + 2]);
    to[i + 1] = straight(in[i + 1]);
    to[i + 2] = straight(in[i]);
    to[i + 3] = static_cast<char>(a);
  }
  return out;
}

json::Value input_value_json(const engine::InputValue& v) {
  return std::holds_alternative<bool>(v) ? json::Value(std::get<bool>(v))
                                         : json::Value(std::get<double>(v));
}

// One character as loaded from the folder, on its own player and its own
// copy of the files.
struct Live {
  player::Player player;
  fs::path base;
  json::Value document;                         // the delivery as the folder has it
  std::map<std::string, std::string> sound_of;  // edge id → its sound file
  std::vector<player::PlayerReport> early;      // made before it was switched in
  std::set<std::uint64_t> sounds_seen;
};

// The character message: what the page builds its controls and graph from.
json::Value character_message(const Live& live, std::uint64_t generation) {
  const json::Value* graph = live.document.find("runtimeGraph");
  json::Value inputs = json::Value::array();
  std::map<std::string, std::size_t> place;
  if (const json::Value* list = graph->find("inputs"); list != nullptr && list->is_array()) {
    for (const json::Value& in : list->items()) {
      const std::string name = text_at(in, "name");
      const json::Value* def = in.find("default");
      json::Value entry = json::Value::object({{"name", name},
                                               {"type", text_at(in, "type")},
                                               {"default", def ? *def : json::Value(nullptr)}});
      // A later input of the same name wins.
      if (const auto it = place.find(name); it != place.end()) {
        json::Value rebuilt = json::Value::array();
        for (std::size_t i = 0; i < inputs.items().size(); ++i)
          rebuilt.push(i == it->second ? entry : inputs.items()[i]);
        inputs = std::move(rebuilt);
      } else {
        place[name] = inputs.items().size();
        inputs.push(std::move(entry));
      }
    }
  }
  // The capabilities' actions as the controller picks its idle actions.
  json::Value actions = json::Value::array();
  const json::Value* caps = graph->find("capabilities");
  const json::Value* listed =
      caps != nullptr && caps->is_object() ? caps->find("actions") : nullptr;
  if (listed != nullptr && listed->is_object()) {
    for (const auto& member : listed->members()) {
      if (!member.second.is_object()) continue;
      const std::string input = text_at(member.second, "input");
      if (!input.starts_with("action::")) continue;
      const std::string label = text_at(member.second, "label");
      actions.push(json::Value::object(
          {{"input", input}, {"label", label.empty() ? std::string(member.first) : label}}));
    }
  }
  json::Value edges = json::Value::array();
  for (const json::Value& e : graph->find("edges")->items())
    edges.push(text_at(e, "id"));
  json::Value nodes = json::Value::array();
  for (const json::Value& n : graph->find("nodes")->items())
    nodes.push(text_at(n, "id"));

  json::Value message = json::Value::object({{"type", "character"},
                                             {"generation", generation},
                                             {"inputs", std::move(inputs)},
                                             {"actions", std::move(actions)},
                                             {"edges", std::move(edges)},
                                             {"nodes", std::move(nodes)}});
  auto svg = studio::graph_svg(graph_dot(live.document, {.element_ids = true}));
  if (svg) {
    message.set("svg", *svg);
  } else {
    message.set("graphError", svg.error());
  }
  return message;
}

class Studio;

// The desktop's pointer controller reaches the player on screen through this.
class ControllerLink final : public shell::PlayerPort {
 public:
  explicit ControllerLink(Studio& studio) : studio_(studio) {}
  void input(engine::Command command) override;
  std::vector<std::string> actions() const override;

 private:
  Studio& studio_;
};

class Studio {
 public:
  Studio(const StudioArgs& args, fs::path temporary, Board& board, base::WakeCounter& waker)
      : args_(args),
        temporary_(std::move(temporary)),
        board_(board),
        waker_(waker),
        size_(args.size),
        controller_({}, clock_.now(), std::random_device()() | 1ULL),
        link_(*this) {}

  // Runs until a stop signal.
  void run() {
    publish_state();
    publish_refusal(std::nullopt);
    last_loaded_ = snapshot(args_.folder);
    last_seen_ = last_loaded_;
    load();
    double next_look = clock_now() + look_every;
    while (!stop_requested.load()) {
      const std::uint64_t seen = waker_.calls();
      for (json::Value& r : board_.take_requests())
        handle(r);
      turn();
      if (clock_now() >= next_look) {
        look_at_folder();
        next_look = clock_now() + look_every;
      }
      double wait = std::min(look_every, std::max(next_look - clock_now(), 0.0));
      if (current_) wait = std::min(wait, sleep_for(current_->player, std::nullopt));
      if (incoming_) wait = std::min(wait, sleep_for(incoming_->player, std::nullopt));
      waker_.wait_past(seen, std::chrono::duration<double>(std::max(wait, 0.0)));
    }
    for (std::optional<Live>* live : {&incoming_, &current_})
      drop(*live);
  }

  player::Player* on_screen() { return current_ ? &current_->player : nullptr; }
  const player::Player* on_screen() const { return current_ ? &current_->player : nullptr; }

 private:
  static constexpr double look_every = 0.5;  // seconds between looks at the folder

  // The folder's own time, which a pause does not stop.
  static double clock_now() { return platform::system_clock().now(); }

  // ---- loading

  void look_at_folder() {
    Snapshot now = snapshot(args_.folder);
    // Loaded once the files stood still for one look.
    const bool settled = now == last_seen_;
    last_seen_ = std::move(now);
    if (!settled || last_seen_ == last_loaded_) return;
    last_loaded_ = last_seen_;
    load();
  }

  // A new player on the folder as it is now; it replaces the one on screen
  // once it begins. A refusal leaves the one on screen playing.
  void load() {
    drop(incoming_);
    const fs::path file = args_.folder / "delivery.json";
    const auto text = read_file(base::utf8_from_path(file));
    if (!text) {
      publish_refusal("cannot read " + base::utf8_from_path(file) + ": " + text.error());
      return;
    }
    if (auto loaded = engine::load_delivery(*text); !loaded) {
      publish_refusal(std::string(engine::code_name(loaded.error().code)) + ": " +
                      loaded.error().message);
      return;
    }
    auto document = json::parse(*text);
    if (!document) return;  // the engine took it
    const fs::path base = temporary_ / ("load-" + std::to_string(++generation_));
    auto opened = open_for_play({.source = FolderSource{args_.folder},
                                 .base = base,
                                 .size = size_,
                                 .clock = &clock_,
                                 .wake = waker_.hook()});
    if (!opened) {
      publish_refusal(opened.error());
      remove_folder(base);
      return;
    }
    Live live{std::move(*opened), base, std::move(*document), {}, {}, {}};
    if (const auto& error = live.player.load_error()) {
      publish_refusal(error->code + ": " + error->detail);
      drop_live(live);
      return;
    }
    for (const json::Value& e : live.document.find("runtimeGraph")->find("edges")->items()) {
      const json::Value* sound = e.find("sound");
      if (sound != nullptr && sound->is_object())
        live.sound_of[text_at(e, "id")] = text_at(*sound, "url");
    }
    // The inputs as they stood, as the app gives a new release.
    if (current_) {
      for (const auto& [name, value] : current_->player.replay_inputs())
        live.player.input(engine::SetInput{name, value, false});
    }
    live.player.set_sound(!muted_);
    // The shell's first frame: the first clip is prepared, and begins.
    live.player.mark_shell_started();
    publish_refusal(std::nullopt);
    incoming_.emplace(std::move(live));
  }

  void switch_in() {
    drop(current_);
    current_.swap(incoming_);
    if (!current_) return;
    Live& live = *current_;
    if (paused_) {
      live.player.set_paused_by_shell(true);
      live.player.update_pause();
    }
    board_.publish(json::write_compact(character_message(live, generation_)), "character");
    happened(live, "loaded", "the character from " + base::utf8_from_path(args_.folder));
    for (const player::PlayerReport& r : std::exchange(live.early, {}))
      report(live, r);
    publish_state();
  }

  static void drop_live(Live& live) {
    live.player.close();
    remove_folder(live.base);
  }
  static void drop(std::optional<Live>& live) {
    if (!live) return;
    drop_live(*live);
    live.reset();
  }

  // ---- a frame, as the shell's: file arrivals, the slots, the release check

  void turn() {
    if (incoming_) {
      player::Player& p = incoming_->player;
      p.pump();
      p.advance_slots();
      p.refresh_step();
      for (player::PlayerReport& r : p.take_reports())
        incoming_->early.push_back(std::move(r));
      if (p.begun()) switch_in();
    }
    if (!current_) return;
    player::Player& p = current_->player;
    p.pump();
    p.advance_slots();
    p.refresh_step();
    for (const player::PlayerReport& r : p.take_reports())
      report(*current_, r);
    notice_sounds(*current_);
    if (p.take_redraw()) {
      if (const media::FrameBuffer* picture = p.picture()) publish_picture(*picture);
    }
  }

  void publish_picture(const media::FrameBuffer& picture) {
    board_.publish_picture(page_picture(picture, ++pictures_));
  }

  // ---- what happened

  void happened(const Live& live, std::string_view kind, const json::Value& what) {
    const double t = static_cast<double>(live.player.now_ms()) / 1000.0;
    board_.publish(json::write_compact(
        json::Value::object({{"type", "happened"}, {"t", t}, {"kind", kind}, {"what", what}})));
  }

  void report(const Live& live, const player::PlayerReport& r) {
    constexpr std::string_view still_prefix = "still:";
    if (const auto* shown = std::get_if<player::ClipShown>(&r)) {
      const bool still = shown->name.starts_with(still_prefix);
      const std::string name = still ? shown->name.substr(still_prefix.size()) : shown->name;
      happened(live, still ? "still" : "shown", name);
      board_.publish(json::write_compact(json::Value::object(
                         {{"type", "current"},
                          // The picture that shows it first.
                          {"picture", pictures_ + 1},
                          {"clip", still ? json::Value(nullptr) : json::Value(name)},
                          {"still", still ? json::Value(name) : json::Value(nullptr)}})),
                     "current");
      return;
    }
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, player::PoseShown>) {
            happened(live, "pose", v.name);
            board_.publish(
                json::write_compact(json::Value::object({{"type", "pose"}, {"node", v.name}})),
                "pose");
          } else if constexpr (std::is_same_v<T, player::EngineNotice>) {
            happened(live, "notice", v.text + (v.flag ? " (used)" : " (unused)"));
          } else if constexpr (std::is_same_v<T, player::Error>) {
            happened(live, "error", v.code + (v.detail.empty() ? "" : ": " + v.detail));
          } else if constexpr (std::is_same_v<T, player::ClipMovement>) {
            happened(live, "movement", v.name + " " + json::write_compact(v.movement));
          }
        },
        r);
  }

  // The sound files the player started since the last look, named by the
  // clip on screen or the one being prepared, whichever has a sound.
  void notice_sounds(Live& live) {
    const player::SoundsView sounds = live.player.sounds();
    std::set<std::uint64_t> now;
    for (const auto& a : sounds.active) {
      now.insert(a.id);
      if (live.sounds_seen.contains(a.id)) continue;
      std::string what = "a sound";
      for (int slot = 0; slot < 2; ++slot) {
        const auto clip = live.player.slot(slot).clip;
        if (!clip) continue;
        if (const auto it = live.sound_of.find(*clip); it != live.sound_of.end()) {
          what = it->second + " (" + *clip + ")";
          break;
        }
      }
      if (a.looping) what += ", looping";
      happened(live, "sound", what);
    }
    live.sounds_seen = std::move(now);
  }

  void publish_refusal(const std::optional<std::string>& text) {
    board_.publish(
        json::write_compact(json::Value::object(
            {{"type", "refusal"}, {"text", text ? json::Value(*text) : json::Value(nullptr)}})),
        "refusal");
  }

  void publish_state() {
    json::Value values = json::Value::object();
    if (const player::Player* p = on_screen()) {
      for (const auto& [name, value] : p->replay_inputs())
        values.set(name, input_value_json(value));
    }
    board_.publish(json::write_compact(json::Value::object({{"type", "state"},
                                                            {"paused", paused_},
                                                            {"muted", muted_},
                                                            {"size", size_},
                                                            {"hovered", controller_.hovered()},
                                                            {"held", controller_.held()},
                                                            {"values", std::move(values)}})),
                   "state");
  }

  // ---- the page's requests

  void handle(const json::Value& r) {
    const std::string what = text_at(r, "do");
    const json::Value* interrupt_value = r.find("interrupt");
    const bool interrupt =
        interrupt_value != nullptr && interrupt_value->is_bool() && interrupt_value->as_bool();
    const std::string name = text_at(r, "name");
    player::Player* p = on_screen();
    if (what == "trigger" && !name.empty()) {
      // As the desktop fires an action.
      if (p) p->input(engine::FireTrigger{name, interrupt});
    } else if (what == "set" && !name.empty()) {
      const json::Value* value = r.find("value");
      if (p != nullptr && value != nullptr && value->is_bool()) {
        p->input(engine::SetInput{name, value->as_bool(), interrupt});
      } else if (p != nullptr && value != nullptr && value->is_number()) {
        p->input(engine::SetInput{name, value->as_number(), interrupt});
      }
    } else if (what == "pointer") {
      pointer(text_at(r, "action"));
    } else if (what == "pause") {
      const json::Value* on = r.find("on");
      if (on != nullptr && on->is_bool()) pause(on->as_bool());
    } else if (what == "step") {
      step();
    } else if (what == "mute") {
      const json::Value* on = r.find("on");
      if (on != nullptr && on->is_bool()) {
        muted_ = on->as_bool();
        for (std::optional<Live>* live : {&incoming_, &current_}) {
          if (*live) (*live)->player.set_sound(!muted_);
        }
      }
    } else if (what == "size") {
      const json::Value* n = r.find("size");
      const auto size = n != nullptr ? n->as_uint64() : std::nullopt;
      if (size && *size >= 1 && *size <= media::max_frame_side) {
        size_ = static_cast<std::uint32_t>(*size);
        for (std::optional<Live>* live : {&incoming_, &current_}) {
          if (*live) (*live)->player.set_size(size_, size_);
        }
      }
    }
    publish_state();
  }

  // The pointer as the character window feeds the controller: the pointer
  // comes onto her and leaves; a pick-up is the pointer on her and a press
  // moved past the threshold; a put-down is the release with the pointer
  // still on her.
  void pointer(std::string_view action) {
    const double now = clock_.now();
    if (action == "hover") {
      controller_.hover(true, now, link_);
    } else if (action == "leave") {
      if (!controller_.held()) controller_.hover(false, now, link_);
    } else if (action == "pick-up") {
      if (controller_.held()) return;
      controller_.hover(true, now, link_);
      controller_.hold(true, now, link_);
    } else if (action == "put-down") {
      if (controller_.held()) controller_.hold(false, now, link_);
    }
    controller_.drain_events();
  }

  void pause(bool on) {
    if (on == paused_) return;
    paused_ = on;
    // The players read the stopped clock as they pause, the running one as
    // they go on.
    if (on) {
      clock_.freeze();
    } else {
      clock_.thaw();
    }
    for (std::optional<Live>* live : {&incoming_, &current_}) {
      if (!*live) continue;
      (*live)->player.set_paused_by_shell(on);
      (*live)->player.update_pause();
    }
  }

  // While paused: the player runs on the stopped clock, moved on by small
  // steps until the picture changes (at most a quarter of a second).
  void step() {
    if (!paused_ || !current_) return;
    player::Player& p = current_->player;
    p.set_paused_by_shell(false);
    p.update_pause();
    constexpr double increment = 0.002;
    constexpr int most = 125;  // a quarter of a second
    for (int i = 0; i < most; ++i) {
      clock_.move_on(increment);
      p.pump();
      p.advance_slots();
      if (p.take_redraw()) {
        if (const media::FrameBuffer* picture = p.picture()) publish_picture(*picture);
        break;
      }
      // The decoder may still be making the frame.
      const auto slot = p.current_slot();
      if (slot && p.slot(*slot).frames_waiting == 0 && !p.slot(*slot).run_over) {
        waker_.wait_past(waker_.calls(), std::chrono::milliseconds(10));
      }
    }
    for (const player::PlayerReport& r : p.take_reports())
      report(*current_, r);
    p.set_paused_by_shell(true);
    p.update_pause();
  }

  const StudioArgs& args_;
  fs::path temporary_;
  Board& board_;
  base::WakeCounter& waker_;
  StudioClock clock_;
  std::uint32_t size_;
  bool paused_ = false;
  bool muted_ = false;
  std::uint64_t generation_ = 0;
  std::uint32_t pictures_ = 0;  // numbers the pictures for the page
  Snapshot last_loaded_;
  Snapshot last_seen_;
  std::optional<Live> current_;
  std::optional<Live> incoming_;
  shell::Controller controller_;
  ControllerLink link_;
};

void ControllerLink::input(engine::Command command) {
  if (player::Player* p = studio_.on_screen()) p->input(command);
}

std::vector<std::string> ControllerLink::actions() const {
  const player::Player* p = studio_.on_screen();
  const json::Value* caps = p != nullptr ? p->capabilities() : nullptr;
  return caps != nullptr ? shell::action_inputs(*caps) : std::vector<std::string>{};
}

// Written whole or not at all: a reader never sees half of it.
bool write_whole(const fs::path& file, const std::string& text) {
  fs::path temporary = file;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  return !ec;
}

}  // namespace

int run_studio(std::span<const std::string_view> args) {
  const auto parsed = studio_args(args);
  if (!parsed) {
    std::cerr << parsed.error() << '\n';
    return exit_usage;
  }
  const StudioArgs& given = *parsed;
  const fs::path delivery = given.folder / "delivery.json";
  std::error_code ec;
  if (!fs::is_regular_file(delivery, ec)) {
    std::cerr << "studio: " << base::utf8_from_path(given.folder) << " has no delivery.json\n";
    return exit_usage;
  }
  const auto temporary = fresh_folder("pondel-studio-");
  if (!temporary) {
    std::cerr << "studio: cannot make a temporary folder\n";
    return exit_usage;
  }
  const RemovedAtEnd removed(temporary);
  int code = exit_ok;
  {
    base::WakeCounter waker;  // outlives the players and the server, whose threads call it
    Board board(waker.hook());
    auto server = studio::Server::start(board, given.port);
    if (!server) {
      std::cerr << "studio: " << server.error() << '\n';
      code = exit_usage;
    } else {
      const std::string url = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/";
      if (given.port_file && !write_whole(*given.port_file, url + "\n")) {
        std::cerr << "studio: cannot write " << base::utf8_from_path(*given.port_file) << '\n';
        code = exit_usage;
      } else {
        std::cout << url << std::endl;
        for (const int s : {SIGINT, SIGTERM}) {
          if (std::signal(s, on_stop_signal) == SIG_ERR)
            std::cerr << "studio: cannot catch signal " << s << '\n';
        }
        Studio studio(given, *temporary, board, waker);
        studio.run();
      }
      board.close();
      server->reset();
    }
  }
  return code;
}

}  // namespace tool
