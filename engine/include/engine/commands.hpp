// What the owner tells the engine, and what the engine answers.
//
// Every call to `Engine::handle` takes one `Command` and returns the outputs
// it caused, in the order they were produced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

// A boolean or a number, as inputs hold them.
using InputValue = std::variant<bool, double>;

struct SetInput {
  std::string name;
  InputValue value;
  bool interrupt = false;
  friend bool operator==(const SetInput&, const SetInput&) = default;
};
struct FireTrigger {
  std::string name;
  bool interrupt = false;
  friend bool operator==(const FireTrigger&, const FireTrigger&) = default;
};
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};
struct Start {
  bool at_zero = false;  // take the command's time as 0
  friend bool operator==(const Start&, const Start&) = default;
};
struct Tick {
  friend bool operator==(const Tick&, const Tick&) = default;
};
struct ClipStarted {
  std::string name;  // edge id
  std::uint64_t token = 0;
  friend bool operator==(const ClipStarted&, const ClipStarted&) = default;
};
struct ClipEnded {
  std::string name;
  friend bool operator==(const ClipEnded&, const ClipEnded&) = default;
};
struct ClipFailed {
  std::string name;
  friend bool operator==(const ClipFailed&, const ClipFailed&) = default;
};
struct Pose {
  std::string name;  // node id
  friend bool operator==(const Pose&, const Pose&) = default;
};
struct Preview {
  std::string name;  // edge id
  friend bool operator==(const Preview&, const Preview&) = default;
};

using Command = std::variant<SetInput, FireTrigger, Reset, Start, Tick, ClipStarted, ClipEnded,
                             ClipFailed, Pose, Preview>;

struct PlayClip {
  std::string name;  // edge id
  double speed = 1;
  bool moves = false;  // a transition: the character leaves its node
  friend bool operator==(const PlayClip&, const PlayClip&) = default;
};
struct ShowStill {
  std::optional<std::string> node;
  friend bool operator==(const ShowStill&, const ShowStill&) = default;
};
struct Preload {
  std::string name;
  friend bool operator==(const Preload&, const Preload&) = default;
};
struct PlaySound {
  std::string name;
  friend bool operator==(const PlaySound&, const PlaySound&) = default;
};
struct StopSounds {
  bool loops_only = false;
  friend bool operator==(const StopSounds&, const StopSounds&) = default;
};
struct PoseSet {
  std::string name;  // node id
  friend bool operator==(const PoseSet&, const PoseSet&) = default;
};
struct ClipInterrupted {
  std::string name;
  friend bool operator==(const ClipInterrupted&, const ClipInterrupted&) = default;
};
struct TriggerDone {
  std::string name;
  bool used = false;
  friend bool operator==(const TriggerDone&, const TriggerDone&) = default;
};
// A problem or a refusal; the detail is the thing it names. The names are
// vocabulary: reports pass them on as code_name writes them.
enum class ErrorCode : std::uint8_t {
  clip_failed,
  clip_timeout,
  missing_end,
  clipless_cycle,
  unknown_pose,
  preview_refused,
  bad_value,
  read_only,
};
constexpr std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::clip_failed:
      return "clip_failed";
    case ErrorCode::clip_timeout:
      return "clip_timeout";
    case ErrorCode::missing_end:
      return "missing_end";
    case ErrorCode::clipless_cycle:
      return "clipless_cycle";
    case ErrorCode::unknown_pose:
      return "unknown_pose";
    case ErrorCode::preview_refused:
      return "preview_refused";
    case ErrorCode::bad_value:
      return "bad_value";
    case ErrorCode::read_only:
      return "read_only";
  }
  return {};
}

struct Error {
  ErrorCode code = ErrorCode::clip_failed;
  std::optional<std::string> detail;
  friend bool operator==(const Error&, const Error&) = default;
};

using Output = std::variant<PlayClip, ShowStill, Preload, PlaySound, StopSounds, PoseSet,
                            ClipInterrupted, TriggerDone, Error>;

}  // namespace engine
