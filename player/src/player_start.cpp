// Loading a delivery and beginning to play.
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "platform/random.hpp"
#include "player_impl.hpp"

namespace player {
namespace {

// Redraws until the value is nonzero, so zero is never returned.
std::uint64_t fresh_seed() {
  std::uint64_t seed = 0;
  while (seed == 0) {
    std::array<std::byte, sizeof seed> bytes{};
    platform::random_bytes(bytes);
    // Each byte pushes the earlier ones up by eight bits, so the first byte drawn ends as the
    // highest.
    for (const std::byte b : bytes)
      seed = (seed << 8U) | std::to_integer<std::uint64_t>(b);
  }
  return seed;
}

}  // namespace

// Leaves the engine and the library either both set or both empty, with load_error filled in the
// second case. The new engine is not started here.
void Player::Impl::load_delivery(std::string_view text) {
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
    // Both results stay in locals until each has succeeded. Pruning comes last because it keeps
    // just the sounds named by the new library.
    built->set_seed(fresh_seed());
    engine = std::move(*built);
    library = std::move(*read);
    load_error.reset();
    prune_loaded_sounds();
  }
  // Without a library autoplay falls back to true, unless it is fixed.
  if (!autoplay_fixed) autoplay = !library || library->auto_play;
}

void Player::Impl::input(const engine::Command& command) {
  if (closed) return;
  if (const auto* set = std::get_if<engine::SetInput>(&command)) {
    // A refused value changes nothing, so it is not the input's value either.
    const auto* number = std::get_if<double>(&set->value);
    // NaN and the infinities are refused. The value is noted even while there is no engine.
    if (number == nullptr || std::isfinite(*number)) replay_inputs[set->name] = set->value;
  }
  if (!engine) return;
  if (begun) {
    if (paused) {
      held_commands.push_back(command);
    } else {
      send(command);
    }
    return;
  }
  // Before the engine starts only inputs mean anything to it; a pose, a
  // preview or a reset waits for begin, in order.
  if (const auto* set = std::get_if<engine::SetInput>(&command)) {
    // A later value for the same name replaces the earlier one and moves to the end: x=1, a
    // trigger, x=2 leaves the trigger, then x=2.
    std::erase_if(input_history, [&](const engine::Command& c) {
      const auto* earlier = std::get_if<engine::SetInput>(&c);
      return earlier != nullptr && earlier->name == set->name;
    });
  } else if (std::holds_alternative<engine::Pose>(command) ||
             std::holds_alternative<engine::Preview>(command) ||
             std::holds_alternative<engine::Reset>(command)) {
    early_commands.push_back(command);
    return;
  } else if (!std::holds_alternative<engine::FireTrigger>(command)) {
    return;
  }
  input_history.push_back(command);
  send(command);
  // The first picture reflects the inputs.
  if (shell_started) prepare_first_clip();
}

// Outputs are dropped, since the replay only has to bring the engine to the right state.
void Player::Impl::replay_input_history(engine::Engine& into) const {
  for (const engine::Command& c : input_history)
    into.handle(c, 0, current_token);
}

void Player::Impl::mark_shell_started() {
  shell_started = true;
  prepare_first_clip();
}

// Finds the first picture by starting a fresh engine on the recorded inputs. It runs again for
// each input recorded before begin, so the choice follows the latest values.
void Player::Impl::prepare_first_clip() {
  if (begun || closed) return;
  first_clip_ready = false;
  auto fresh = engine::load_delivery(delivery_text);
  if (!fresh) {
    // No begin without an engine: a release that comes later starts it.
    first_clip_ready = true;
    return;
  }
  fresh->set_seed(fresh_seed());
  replay_input_history(*fresh);
  engine = std::move(*fresh);
  // The first clip or still decides, and the outputs after it are ignored.
  for (const engine::Output& output : engine->handle(engine::Start{true}, 0, current_token)) {
    if (const auto* clip = std::get_if<engine::PlayClip>(&output)) {
      play_clip(clip->name, clip->moves, clip->speed, true);
      return;
    }
    if (const auto* still = std::get_if<engine::ShowStill>(&output)) {
      show_still(still->node, true);
      return;
    }
  }
  first_ready();
}

// Start goes out before the early commands, and the pause state is settled after them, so they
// reach the engine in order.
void Player::Impl::begin() {
  if (!engine) return;
  begun = true;
  paused_by_shell = false;
  start_clock();
  send(engine::Start{true});
  std::vector<engine::Command> early = std::move(early_commands);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  early_commands.clear();
  for (const engine::Command& c : early)
    send(c);
  update_pause();
}
}  // namespace player
