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
  std::uint64_t length = 0;   // ms at the static speed
  std::vector<NameId> names;  // every input its conditions name, sorted, once each
};

struct Node {
  std::string id;
  std::vector<int> transitions;       // leaving, not loops, in candidate order
  std::vector<int> clip_transitions;  // the above that have a clip, same order
  std::vector<int> leaving;           // every edge whose source is this node
  std::vector<int> loops;             // loops with a clip, document order
  int default_loop = no_edge;
  // Where the conditions of `leaving` on "node::nodeTime" (ms since entry) and
  // on "node::loopCount" may change their answer: sorted, once each.
  std::vector<std::uint64_t> time_marks;
  std::vector<std::uint64_t> count_marks;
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
  bool urgent = false;             // is_urgent_name, kept up to date
  std::vector<int> loops_reading;  // conditional loops with a clip that name it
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
  std::vector<std::uint64_t> any_state_time_marks;  // as Node's, for any-state edges
  std::vector<std::uint64_t> any_state_count_marks;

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
    friend bool operator==(const Playback&, const Playback&) = default;
  };
  struct Choice {
    int chosen = no_edge;
    int play = no_edge;
    bool via_route = false;
    bool urgent = false;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  enum class Binding : std::uint8_t { unbound, node, edge };
  struct Trigger {
    NameId name = 0;
    bool interrupt = false;
    Binding binding = Binding::unbound;
    int node = no_node;
    bool via_route = false;
    int edge = no_edge;
    friend bool operator==(const Trigger&, const Trigger&) = default;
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
  std::size_t urgent_names = 0;  // names for which is_urgent_name holds
  std::optional<Release> release;
  std::vector<Output> outbox;

  // Hops from a node to every node over transitions with a clip: the rows
  // used last, a few MB in all whatever the graph.
  struct HopRow {
    int from = no_node;
    std::uint64_t used = 0;
    std::vector<std::uint32_t> hops;
  };
  std::vector<HopRow> hop_rows;
  std::uint64_t hop_clock = 0;

  void reset_inputs();
};

// How the engine resolves the name of a command's input.
std::string resolve_input_name(const Engine::Impl& impl, std::string_view name);

// Duration over speed, in ms, rounded half to even, saturating.
std::uint64_t clip_length_ms(double duration, double speed);

// The points where a whole-number count compared with `value` may change its
// answer (ceil and floor + 1, saturating); none for a negative or NaN value.
void add_change_points(std::vector<std::uint64_t>& marks, double value);
// Sorts marks and keeps each once.
void settle_marks(std::vector<std::uint64_t>& marks);

}  // namespace engine
