// The engine's inside: the graph as load_delivery builds it, and the state
// that the commands change. Shared by the loader and the stepping code only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/engine.hpp"

namespace engine {

using NameId = std::uint32_t;

enum class Op : std::uint8_t { eq, ne, gt, lt, ge, le };
enum class SoundKind : std::uint8_t { none, once, looping };
enum class InputType : std::uint8_t { boolean, number, trigger };
// Names whose value the engine computes itself.
enum class Builtin : std::uint8_t { none, node_time, loop_count, rest };

struct Condition {
  NameId input = 0;
  Op op = Op::eq;
  double value = 1;  // a boolean counts 1 or 0
};
using Group = std::vector<Condition>;

inline constexpr int no_node = -1;
inline constexpr int no_edge = -1;

struct Edge {
  std::string id;
  int source = no_node;  // no_node: an any-state edge
  int target = no_node;
  std::optional<NameId> speed_input;
  std::vector<Group> groups;  // empty: unconditional
  double duration = 0;
  double speed = 1;
  double priority = 0;
  bool is_loop = false;
  bool has_clip = false;
  SoundKind sound = SoundKind::none;
  std::uint64_t length = 0;  // ms at the static speed
};

struct Node {
  std::string id;
  std::vector<int> transitions;       // leaving, not loops, in candidate order
  std::vector<int> clip_transitions;  // the above that have a clip, same order
  std::vector<int> leaving;           // every edge whose source is this node
  std::vector<int> loops;             // loops with a clip, document order
  int default_loop = no_edge;
  std::vector<double> node_times;  // "node::nodeTime" values on `leaving`
};

// Input state, one per name the engine has met (in the graph or in commands).
struct Name {
  std::string text;
  Builtin builtin = Builtin::none;
  bool behaviour = false;  // a "behavior::" name other than "behavior::rest"
  std::optional<InputType> declared;
  std::optional<InputValue> default_value;
  std::optional<InputValue> value;
  bool interrupt_mark = false;  // in the interrupt set
  bool has_trigger = false;
  bool trigger_interrupt = false;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using IndexMap = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

struct Engine::Impl {
  // ---- graph (fixed after the load)
  std::vector<Edge> edges;
  std::vector<Node> nodes;
  IndexMap edge_index;
  IndexMap node_index;
  int initial_node = no_node;
  std::vector<int> any_state;  // any-state edges with conditions, candidate order
  std::vector<double> any_state_times;

  // ---- names
  std::vector<Name> names;
  IndexMap name_index;
  std::vector<NameId> behaviour_names;
  NameId intern(std::string_view text);
  std::optional<NameId> find_name(std::string_view text) const;

  // ---- runtime state
  enum class Mode : std::uint8_t { nothing, hold, in_node, transition };
  struct Playback {
    Mode mode = Mode::nothing;
    int edge = no_edge;
    std::uint64_t requested_at = 0;
    std::uint64_t length = 0;
    bool started = false;
  };
  struct Choice {
    int chosen = no_edge;
    int play = no_edge;
    bool via_route = false;
    bool urgent = false;
  };
  enum class Binding : std::uint8_t { unbound, node, edge };
  struct Trigger {
    NameId name = 0;
    bool interrupt = false;
    Binding binding = Binding::unbound;
    int node = no_node;
    bool via_route = false;
    int edge = no_edge;
  };
  struct Release {
    NameId name = 0;
    bool had_pending = false;
    int pending_edge = no_edge;
  };

  std::uint64_t now = 0;
  int node = no_node;
  std::uint64_t node_entered = 0;
  std::uint32_t loop_count = 0;
  Playback playback;
  std::optional<Choice> pending;
  int last_clip = no_edge;
  std::vector<bool> failed;
  std::vector<int> looping_sounds;
  std::vector<int> variety_memory;  // per node
  std::uint64_t rng = 0x9E3779B97F4A7C15ULL;
  std::uint32_t arrivals = 0;
  std::uint64_t window_start = 0;
  std::vector<Trigger> triggers;
  std::optional<Release> release;
  std::vector<Output> outbox;

  // Hops between nodes over transitions with a clip, by starting node;
  // filled on first use (the graph never changes).
  std::vector<std::vector<std::uint32_t>> hops;

  void reset_inputs();
};

// How the engine resolves the name of a command's input.
std::string resolve_input_name(const Engine::Impl& impl, std::string_view name);

}  // namespace engine
