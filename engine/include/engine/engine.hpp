// The behaviour engine: reads a delivery document and runs its runtime graph
// as a clock-driven state machine. Pure: no I/O, no threads, no clock; the
// owner stamps every command with its own time in milliseconds.
//
// The same commands at the same times with the same seed give the same
// outputs.
//
// Long leaps. A command first lets every timer due by its time fire, one by
// one, with all their outputs. Once a command has fired ten thousand timers
// or produced forty thousand outputs, the engine watches for a repeat: a state
// after a firing that equals the state after an earlier firing of the same
// command but for
// - the times, which have all moved by the same period, except that the
//   node's entry may stay (then "node::nodeTime" must not pass a point where
//   one of its conditions changes its answer) and so may an ended
//   clipless-cycle window;
// - "node::loopCount", which may grow while the node's entry stays (then it
//   must not pass a point where one of its conditions changes its answer).
// Nothing else that conditions read changes without a command, so such a
// period repeats unchanged: whole periods are skipped at once, up to the
// command's time or to the next of those points, with the times and the loop
// count moved on as if they had run and their outputs (repeats of the period
// just shown) left out. Firing then resumes and the watch starts again. If no
// repeat shows within a further million firings, or before the call holds
// eight million outputs, the timers still due fire late, at the next command.
// So a command costs bounded time and memory whatever its time, and one that
// fires fewer than ten thousand timers with fewer than forty thousand outputs
// is untouched.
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

// Why a delivery was refused. The names are vocabulary: reports pass them on
// as code_name writes them.
enum class DeliveryCode : std::uint8_t {
  unreadable,
  unsupported_delivery,
  unsupported_contract,
  missing_feature,
  unsupported_graph,
  invalid_graph,
  unknown_condition_key,
  unknown_operator,
};
constexpr std::string_view code_name(DeliveryCode code) {
  switch (code) {
    case DeliveryCode::unreadable:
      return "unreadable";
    case DeliveryCode::unsupported_delivery:
      return "unsupported_delivery";
    case DeliveryCode::unsupported_contract:
      return "unsupported_contract";
    case DeliveryCode::missing_feature:
      return "missing_feature";
    case DeliveryCode::unsupported_graph:
      return "unsupported_graph";
    case DeliveryCode::invalid_graph:
      return "invalid_graph";
    case DeliveryCode::unknown_condition_key:
      return "unknown_condition_key";
    case DeliveryCode::unknown_operator:
      return "unknown_operator";
  }
  return {};
}

struct DeliveryError {
  DeliveryCode code = DeliveryCode::unreadable;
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
