// The behaviour engine: reads a delivery document and runs its runtime graph
// as a clock-driven state machine. Pure: no I/O, no threads, no clock; the
// owner stamps every command with its own time in milliseconds.
//
// The same commands at the same times with the same seed give the same
// outputs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/commands.hpp"

namespace json {
class Value;
}

namespace engine {

// Codes: "unreadable", "unsupported_delivery", "unsupported_contract",
// "missing_feature", "unsupported_graph", "invalid_graph",
// "unknown_condition_key", "unknown_operator".
struct DeliveryError {
  std::string code;
  std::string message;
  friend bool operator==(const DeliveryError&, const DeliveryError&) = default;
};

class Engine {
 public:
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  // Lets the timers due by `now_ms` fire, applies `command` and returns every
  // output of the call. `token` is the owner's current clip token, compared
  // only with a `ClipStarted`'s.
  std::vector<Output> handle(const Command& command, std::uint64_t now_ms, std::uint64_t token);

  // The earliest timer; the owner sends `Tick` when its clock reaches it.
  std::optional<std::uint64_t> next_timer() const;
  // While a choice waits for the clip on screen to end: the edge it will play
  // first. Valid until the next call.
  std::optional<std::string_view> next_clip() const;

  // The owner learned that an edge's clip cannot be had, or can be again.
  // Neither outputs anything; unknown ids are ignored.
  void mark_unusable(std::string_view edge_id);
  void mark_usable(std::string_view edge_id);

  // Replaces the random state; refuses 0 (the generator would stall there).
  bool set_seed(std::uint64_t seed);

  struct Impl;

 private:
  explicit Engine(std::unique_ptr<Impl> impl);
  friend std::expected<Engine, DeliveryError> load_parsed_delivery(const json::Value& document,
                                                                   std::string_view text);
  std::unique_ptr<Impl> impl_;
};

// Reads and checks a whole delivery document. On success the engine is in its
// initial state: inputs at their defaults, no node, nothing playing.
std::expected<Engine, DeliveryError> load_delivery(std::string_view text);
// The same for a document already read from `text`, which then serves only
// where a message quotes a number as written.
std::expected<Engine, DeliveryError> load_parsed_delivery(const json::Value& document,
                                                          std::string_view text);

}  // namespace engine
