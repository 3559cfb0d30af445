// Loading a delivery and beginning to play.
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/random.hpp"
#include "player_impl.hpp"

namespace player {
namespace {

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

}  // namespace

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
    built->set_seed(fresh_seed());
    engine = std::move(*built);
    library = std::move(*read);
    load_error.reset();
  }
  if (!autoplay_fixed) autoplay = !library || library->auto_play;
}

void Player::Impl::begin() {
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
}  // namespace player
