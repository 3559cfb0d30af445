// Stepping: timers, choosing, taking, playing, arriving and finishing, and
// the input rules that feed them.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <type_traits>

#include "impl.hpp"

namespace engine {

namespace {

// Doubles as the saturation value of the time arithmetic and as "no end": next_timer drops a timer
// that lands on it.
constexpr std::uint64_t max_time = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t guard_window = 1000;
// The guard trips on the 33rd arrival counted in one window, because guard_active asks for more
// than 32.
constexpr std::uint32_t guard_limit = 32;
// Lower bound on a hold. Without it a node with a zero-length clip would end its hold at the
// moment it began, and the timer loop could fire without time passing.
constexpr std::uint64_t min_hold = 1000;
constexpr std::uint64_t missing_end_grace = 1000;
// A clip that was requested but not reported as started within this time is marked failed and
// handled like a failed clip.
constexpr std::uint64_t start_timeout = 10000;
constexpr std::uint32_t unreachable = std::numeric_limits<std::uint32_t>::max();

// Bare words that resolve_input_name turns into "behavior::" names even when no such input is
// declared.
constexpr std::array<std::string_view, 13> behaviour_words{
    "rest",         "attention",   "working",   "focus",   "celebrate", "error", "waiting",
    "pointerHover", "heldContact", "heldShake", "falling", "ambient",   "rhythm"};

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  // Compares against the remaining distance instead of the sum, since a + b would wrap around
  // before it could be tested.
  return b > max_time - a ? max_time : a + b;
}

// A non-negative double as whole milliseconds, saturating.
std::uint64_t to_ms(double v) {
  // Written as a negation so that NaN, which fails every ordered comparison, also gives 0.
  if (!(v > 0)) return 0;
  // The literal is 2^64. Casting a double of that size or more to a 64-bit integer is undefined,
  // so it has to be caught before the cast.
  if (v >= 18446744073709551616.0) return max_time;
  return static_cast<std::uint64_t>(v);
}

double as_number(const InputValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return std::get<double>(v);
}

// Compares exactly, without tolerance. With a NaN on either side every operator but ne gives
// false.
bool holds(double lhs, Op op, double rhs) {
  switch (op) {
    case Op::eq:
      return lhs == rhs;
    case Op::ne:
      return lhs != rhs;
    case Op::gt:
      return lhs > rhs;
    case Op::lt:
      return lhs < rhs;
    case Op::ge:
      return lhs >= rhs;
    case Op::le:
      return lhs <= rhs;
  }
  return false;
}

}  // namespace

// Rounds to whole milliseconds with ties to even: 2.5 ms becomes 2 and 3.5 ms becomes 4. A
// positive duration at speed 0 divides to infinity and saturates to max_time, while 0 / 0 is NaN
// and counts as 0.
std::uint64_t clip_length_ms(double duration, double speed) {
  const double ms = duration / speed * 1000;
  if (std::isnan(ms) || ms <= 0) return 0;
  if (ms >= 18446744073709551616.0) return max_time;
  double whole = std::floor(ms);
  const double fraction = ms - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2) != 0)) whole += 1;
  return to_ms(whole);
}

void add_change_points(std::vector<std::uint64_t>& marks, double value) {
  if (!(value >= 0)) return;
  marks.push_back(to_ms(std::ceil(value)));
  marks.push_back(add(to_ms(std::floor(value)), 1));
}

// The marks must be ascending for next_mark, which finds its place in them by binary search.
void settle_marks(std::vector<std::uint64_t>& marks) {
  std::ranges::sort(marks);
  const auto [first, last] = std::ranges::unique(marks);
  marks.erase(first, last);
}

// Returns the existing id or appends a new entry; the id is the index into names, so entries must
// not be removed or reordered. The exact test for "behavior::rest" has to come before the prefix
// test, or rest would land in behaviour_names and value_of would consult it to compute itself.
NameId Engine::Impl::intern(std::string_view text) {
  if (const auto it = name_index.find(text); it != name_index.end()) {
    return static_cast<NameId>(it->second);
  }
  const auto id = static_cast<NameId>(names.size());
  Name& n = names.emplace_back();
  n.text = text;
  if (text == "node::nodeTime") {
    n.builtin = Builtin::node_time;
  } else if (text == "node::loopCount") {
    n.builtin = Builtin::loop_count;
  } else if (text == "behavior::rest") {
    n.builtin = Builtin::rest;
  } else if (text.starts_with("behavior::")) {
    n.behaviour = true;
    behaviour_names.push_back(id);
  }
  name_index.emplace(std::string(text), static_cast<int>(id));
  return id;
}

// Looks up without creating, so that probing candidate spellings in resolve_input_name leaves no
// entries behind.
std::optional<NameId> Engine::Impl::find_name(std::string_view text) const {
  if (const auto it = name_index.find(text); it != name_index.end()) {
    return static_cast<NameId>(it->second);
  }
  return std::nullopt;
}

// Puts declared inputs back to their defaults and drops pending triggers without a TriggerDone.
// The urgent flags and urgent_names are cleared together here, bypassing note_urgency, and must
// stay in agreement.
void Engine::Impl::reset_inputs() {
  for (Name& n : names) {
    n.value.reset();
    n.interrupt_mark = false;
    n.has_trigger = false;
    n.trigger_interrupt = false;
    n.urgent = false;
    // Triggers have no lasting value, and the "node::" names and rest are computed from the state,
    // so none of them gets a stored default.
    if (n.declared && *n.declared != InputType::trigger && !n.text.starts_with("node::") &&
        n.builtin != Builtin::rest) {
      n.value = n.default_value;
    }
  }
  triggers.clear();
  urgent_names = 0;
  release.reset();
}

// Tries the spellings in a fixed order: a name with "::" or one declared as written stays as it
// is, then "behavior::" if the word is known or that name is declared, and "action::" as the last
// resort. So "working" becomes "behavior::working", and an undeclared "jump" becomes
// "action::jump" unless "behavior::jump" is declared.
std::string resolve_input_name(const Engine::Impl& impl, std::string_view name) {
  const auto declared = [&](std::string_view n) {
    const auto id = impl.find_name(n);
    return id && impl.names[*id].declared.has_value();
  };
  if (name.find("::") != std::string_view::npos || declared(name)) return std::string(name);
  std::string behaviour = "behavior::" + std::string(name);
  if (std::ranges::find(behaviour_words, name) != behaviour_words.end() || declared(behaviour)) {
    return behaviour;
  }
  return "action::" + std::string(name);
}

// The stepping rules, as free functions over the state; `S` keeps the
// signatures short.
namespace {

using S = Engine::Impl;
using Mode = S::Mode;
using Binding = S::Binding;

// Why choose is asked: something changed while a clip or hold runs, a node was just entered, or
// the current clip or hold ended. It decides whether a choice is taken at once or only kept as
// pending.
enum class Reason : std::uint8_t { change, arrival, finished };

const Edge& edge(const S& s, int e) {
  return s.edges[static_cast<std::size_t>(e)];
}
const Node& node_of(const S& s, int n) {
  return s.nodes[static_cast<std::size_t>(n)];
}
const std::string& current_id(const S& s) {
  return node_of(s, s.node).id;
}
Name& name_of(S& s, NameId n) {
  return s.names[n];
}

// Outputs gather in the outbox in the order they arise; Engine::handle hands them over once the
// command is done.
template <class O>
void out(S& s, O&& o) {
  s.outbox.emplace_back(std::forward<O>(o));
}

void error(S& s, ErrorCode code, std::optional<std::string> detail) {
  out(s, Error{code, std::move(detail)});
}

// ---- conditions

double value_of(const S& s, NameId id) {
  const Name& n = s.names[id];
  switch (n.builtin) {
    case Builtin::node_time:
      // Time since the node was entered, tested first because the subtraction is unsigned.
      return static_cast<double>(s.now > s.node_entered ? s.now - s.node_entered : 0);
    case Builtin::loop_count:
      return s.loop_count;
    case Builtin::rest:
      // Rest is derived: it reads 1 only while no other behaviour has a pending trigger or a
      // nonzero value. Setting or clearing any behaviour can therefore change the answer of a rest
      // condition.
      for (const NameId b : s.behaviour_names) {
        const Name& other = s.names[b];
        if (other.has_trigger || (other.value && as_number(*other.value) != 0)) return 0;
      }
      return 1;
    case Builtin::none:
      break;
  }
  // A pending trigger reads as 1 until it leaves, whatever value is stored. An input that was
  // never set reads as 0.
  if (n.has_trigger) return 1;
  if (n.value) return as_number(*n.value);
  return 0;
}

bool group_holds(const S& s, const Group& g) {
  return std::ranges::all_of(
      g, [&](const Condition& c) { return holds(value_of(s, c.input), c.op, c.value); });
}

// Groups are alternatives and the conditions inside one must hold together. An edge without groups
// is eligible unconditionally.
bool eligible(const S& s, const Edge& e) {
  return e.groups.empty() ||
         std::ranges::any_of(e.groups, [&](const Group& g) { return group_holds(s, g); });
}

// Calls f(condition) for each condition of each holding group; stops when f
// returns true, and returns whether it did.
template <class F>
bool any_holding_condition(const S& s, const Edge& e, F&& f) {
  for (const Group& g : e.groups) {
    if (!group_holds(s, g)) continue;
    for (const Condition& c : g) {
      if (f(c)) return true;
    }
  }
  return false;
}

// Binary search, so the edge's names must be kept sorted.
bool names_input(const Edge& e, NameId name) {
  return std::ranges::binary_search(e.names, name);
}

bool uses_name(const S& s, const Edge& e, NameId name) {
  // The cheap name test comes first, so that edges which do not mention the input skip evaluating
  // their conditions.
  if (!names_input(e, name)) return false;
  return any_holding_condition(s, e, [&](const Condition& c) { return c.input == name; });
}

// Unlike eligible, this is false for an edge without groups. Callers use it where an unconditional
// edge must not count, as for urgency and the choice of a start node.
bool has_holding_group(const S& s, const Edge& e) {
  return std::ranges::any_of(e.groups, [&](const Group& g) { return group_holds(s, g); });
}

bool is_urgent_name(const S& s, NameId n) {
  return s.names[n].urgent;
}

// Keeps Name::urgent and the count of urgent names in step with the flags.
void note_urgency(S& s, NameId id) {
  Name& n = s.names[id];
  // An input is urgent through the mark of an interrupting set or through a pending interrupting
  // trigger. Call this after changing any of these flags; the early return below keeps a repeated
  // call from counting the same name twice.
  const bool urgent = n.interrupt_mark || (n.has_trigger && n.trigger_interrupt);
  if (urgent == n.urgent) return;
  n.urgent = urgent;
  if (urgent) {
    ++s.urgent_names;
  } else {
    --s.urgent_names;
  }
}

// Whether some condition of the edge's holding groups names an urgent input.
bool names_urgent_input(const S& s, const Edge& e) {
  // Two quick exits before any condition is evaluated: no urgent name exists at all, or none that
  // this edge mentions.
  if (s.urgent_names == 0 ||
      std::ranges::none_of(e.names, [&](NameId n) { return is_urgent_name(s, n); }))
    return false;
  return any_holding_condition(s, e,
                               [&](const Condition& c) { return is_urgent_name(s, c.input); });
}

bool is_urgent(const S& s, int e) {
  const Edge& x = edge(s, e);
  if (!has_holding_group(s, x)) return false;
  // While an interrupting release is being handled, an edge with a holding group is urgent if
  // nothing was pending before, or if it is not the edge that was pending. The previously pending
  // edge needs more: a holding condition on the released input, or on rest when a behaviour was
  // released, since letting go of a behaviour is what can make rest true.
  if (s.release) {
    const S::Release& r = *s.release;
    if (!r.had_pending || r.pending_edge != e) return true;
    const bool released_behaviour = s.names[r.name].behaviour;
    if (any_holding_condition(s, x, [&](const Condition& c) {
          return c.input == r.name ||
                 (released_behaviour && s.names[c.input].builtin == Builtin::rest);
        })) {
      return true;
    }
  }
  return names_urgent_input(s, x);
}

// ---- triggers

void forget_trigger(S& s, NameId id) {
  Name& n = name_of(s, id);
  n.has_trigger = false;
  n.trigger_interrupt = false;
  note_urgency(s, id);
}

void remove_trigger(S& s, std::size_t i) {
  forget_trigger(s, s.triggers[i].name);
  s.triggers.erase(s.triggers.begin() + static_cast<std::ptrdiff_t>(i));
}

// Removes every trigger for which `leaves` is true, with TriggerDone{used}.
// `leaves` is asked about every trigger before any leaves, so that a
// departure never changes the answer for the others.
template <class F>
void triggers_leave(S& s, bool used, F&& leaves) {
  // The answers are collected first because forget_trigger changes what conditions read: a trigger
  // dropped early could make a group fail that another trigger still relies on.
  std::vector<bool> leaving(s.triggers.size());
  bool any = false;
  for (std::size_t i = 0; i < s.triggers.size(); ++i) {
    leaving[i] = leaves(s.triggers[i]);
    any = any || leaving[i];
  }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.triggers.size(); ++i) {
    if (leaving[i]) {
      out(s, TriggerDone{name_of(s, s.triggers[i].name).text, used});
      forget_trigger(s, s.triggers[i].name);
    } else {
      // Compacts in place, so the remaining triggers keep the order in which they were fired.
      s.triggers[kept++] = s.triggers[i];
    }
  }
  s.triggers.resize(kept);
}

// Silent removal for a pose: no TriggerDone is sent for these triggers.
void drop_all_triggers(S& s) {
  for (const S::Trigger& t : s.triggers)
    forget_trigger(s, t.name);
  s.triggers.clear();
}

bool bound_to_current_node(const S& s, const S::Trigger& t) {
  return t.binding == Binding::node && t.node == s.node;
}

// Leaving the node by a choice or a preview: what was bound here is done,
// also what a loop of this node holds.
void report_done_leaving(S& s) {
  triggers_leave(s, true, [&](const S::Trigger& t) {
    return bound_to_current_node(s, t) || (t.binding == Binding::edge && t.node == s.node);
  });
}

// Frees the triggers that travel along a route to some other target, so that the new choice can
// bind them again or discard them.
void unbind_routes_elsewhere(S& s, int target) {
  for (S::Trigger& t : s.triggers) {
    if (t.binding == Binding::node && t.via_route && t.node != target) t.binding = Binding::unbound;
  }
}

// Ties the unbound triggers that satisfy `by` to its target. A bound trigger survives
// discard_unbound and keeps reading as 1, which is what lets a route of several hops be chosen
// again at each node in between.
void bind_to_node(S& s, const Edge& by, int target, bool via_route) {
  for (S::Trigger& t : s.triggers) {
    if (t.binding == Binding::unbound && uses_name(s, by, t.name)) {
      t = S::Trigger{t.name, t.interrupt, Binding::node, target, via_route, no_edge};
    }
  }
}

// Ties the triggers that a conditional loop uses to that loop, so they last until it has finished
// once or the node is left.
void bind_to_edge(S& s, int e) {
  for (S::Trigger& t : s.triggers) {
    if (t.binding == Binding::unbound && uses_name(s, edge(s, e), t.name)) {
      t = S::Trigger{t.name, t.interrupt, Binding::edge, s.node, false, e};
    }
  }
}

// Unbound triggers that neither the pending choice nor one of the node's
// conditional loops uses leave. Only the loops that name a trigger are asked.
void discard_unused(S& s) {
  triggers_leave(s, false, [&](const S::Trigger& t) {
    if (t.binding != Binding::unbound) return false;
    if (s.pending && uses_name(s, edge(s, s.pending->chosen), t.name)) return false;
    return std::ranges::none_of(name_of(s, t.name).loops_reading, [&](int l) {
      // loops_reading lists loops by input name and not by node, so the source has to be checked
      // as well.
      return edge(s, l).source == s.node && uses_name(s, edge(s, l), t.name);
    });
  });
}

void discard_unbound(S& s) {
  triggers_leave(s, false, [](const S::Trigger& t) { return t.binding == Binding::unbound; });
}

// ---- clips and holds

double effective_speed(const S& s, const Edge& e) {
  // An edge without a speed input uses its own speed as it is; the clamp below applies only to the
  // scaled speed.
  if (!e.speed_input) return e.speed;
  double factor = 1;
  const Name& n = s.names[*e.speed_input];
  if (n.value && std::holds_alternative<double>(*n.value) && n.declared == InputType::number) {
    factor = std::get<double>(*n.value);
    if (!std::isfinite(factor)) factor = 1;
  }
  // A speed of 1.5 with an input of 3 gives 4.5 and is cut to 4.0. An input of 0 gives 0.2, so the
  // scaled speed can be divided by in clip_length_ms.
  return std::clamp(e.speed * factor, 0.2, 4.0);
}

// While this is true choose takes nothing, which breaks a chain of arrivals that plays no clips.
// It ends by itself when the window has run out.
bool guard_active(const S& s) {
  return s.arrivals > guard_limit && s.now - s.window_start < guard_window;
}

void arrive(S& s, int n);
void arrive_counted(S& s, int n);

void start_hold(S& s, std::uint64_t length) {
  // A hold has no clip to wait for, so it counts as started. That keeps the start timeout, which
  // needs an edge to blame, from applying to it.
  s.playback = S::Playback{Mode::hold, no_edge, s.now, std::max(length, min_hold), true};
  out(s, ShowStill{current_id(s)});
}

void play_in_node(S& s, int e) {
  const Edge& x = edge(s, e);
  const double speed = effective_speed(s, x);
  // Not started yet: requested_at is the request time for now and moves to the real start when
  // ClipStarted arrives.
  s.playback = S::Playback{Mode::in_node, e, s.now, clip_length_ms(x.duration, speed), false};
  out(s, PlayClip{x.id, speed, false});
  if (x.sound == SoundKind::once) {
    out(s, PlaySound{x.id});
  } else if (x.sound == SoundKind::looping &&
             std::ranges::find(s.looping_sounds, e) == s.looping_sounds.end()) {
    out(s, PlaySound{x.id});
    s.looping_sounds.push_back(e);
  }
}

void play_transition(S& s, int d) {
  const Edge& x = edge(s, d);
  // Without a usable clip the arrival happens at once, inside this call. Arriving may choose the
  // next edge and come back here, so a ring of such edges recurses until the guard stops it; that
  // is why the arrival is counted.
  if (!x.has_clip || s.failed[static_cast<std::size_t>(d)]) {
    error(s, ErrorCode::clip_failed, x.id);
    arrive_counted(s, x.target);
    return;
  }
  out(s, StopSounds{false});
  // Emptied here so that enter sends a StopSounds on arrival only if this transition starts a
  // looping sound of its own.
  s.looping_sounds.clear();
  const double speed = effective_speed(s, x);
  s.playback = S::Playback{Mode::transition, d, s.now, clip_length_ms(x.duration, speed), false};
  out(s, PlayClip{x.id, speed, true});
  if (x.sound != SoundKind::none) {
    out(s, PlaySound{x.id});
    if (x.sound == SoundKind::looping) s.looping_sounds.push_back(d);
  }
  // Asks for the clip that the target node normally plays first, while the transition still runs.
  if (const int loop = node_of(s, x.target).default_loop; loop != no_edge)
    out(s, Preload{edge(s, loop).id});
}

// Keeps the node going when loop `e` cannot play. The caller must have set failed[e] already, or
// the last clip chosen below could be `e` itself.
void fallback(S& s, int e) {
  for (S::Trigger& t : s.triggers) {
    if (t.binding == Binding::edge && t.edge == e) {
      // The loop will not finish now, so its triggers are tied to the node and reported as used
      // when its next clip or hold ends.
      t = S::Trigger{t.name, t.interrupt, Binding::node, s.node, false, no_edge};
    }
  }
  if (s.last_clip != no_edge && !s.failed[static_cast<std::size_t>(s.last_clip)]) {
    play_in_node(s, s.last_clip);
  } else {
    const Edge& x = edge(s, e);
    // Holds for as long as the failed clip would have taken, but at least min_hold.
    start_hold(s, clip_length_ms(x.duration, effective_speed(s, x)));
  }
}

void start_node_clip(S& s, int e) {
  if (e == no_edge) {
    start_hold(s, min_hold);
  } else if (s.failed[static_cast<std::size_t>(e)]) {
    error(s, ErrorCode::clip_failed, edge(s, e).id);
    fallback(s, e);
  } else {
    play_in_node(s, e);
  }
}

// A xorshift64* step; the top 53 bits of the product, scaled by 2^-53, give a value in [0, 1). A
// state of 0 would stay 0, which is why set_seed refuses it.
double draw(S& s) {
  std::uint64_t x = s.rng;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  s.rng = x;
  return static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
}

// Picks the clip for the next round: the first conditional loop whose group holds, else the
// default loop, and now and then another plain loop. `finished` is the loop that just ended, or
// no_edge on arrival or after a hold.
int node_clip(S& s, int finished) {
  const Node& n = node_of(s, s.node);
  for (const int l : n.loops) {
    const Edge& x = edge(s, l);
    if (!x.groups.empty() && has_holding_group(s, x)) {
      bind_to_edge(s, l);
      return l;
    }
  }
  const int d = n.default_loop;
  // Variety is considered only right after the default loop. After any other clip the node returns
  // to the default, so two variety loops do not follow each other.
  if (d == no_edge || finished != d) return d;
  std::vector<int> others;
  for (const int l : n.loops) {
    if (l != d && edge(s, l).groups.empty()) others.push_back(l);
  }
  if (others.empty()) return d;
  const double r = draw(s);
  // One draw serves both decisions. About two in three keep the default; below a third, 3 * r is
  // again spread over [0, 1) and picks the loop. With two loops left, r = 0.1 gives 0.6 and index
  // 0, and r = 0.2 gives 1.2 and index 1.
  if (!(r < 1.0 / 3.0)) return d;
  int& memory = s.variety_memory[static_cast<std::size_t>(s.node)];
  // Leaves out the variety loop played last in this node, unless it is the only one, since the
  // list must not become empty.
  if (others.size() > 1) std::erase(others, memory);
  const std::size_t count = others.size();
  const auto at =
      std::min(static_cast<std::size_t>(std::floor(static_cast<double>(count) * 3 * r)), count - 1);
  memory = others[at];
  return memory;
}

// ---- routes

constexpr std::size_t hop_cache_entries = std::size_t{1} << 20;  // 4 MB of hops
// Rows kept at most. With 1,000 nodes the entry budget would allow 1,048 rows, so this limit
// applies; with 100,000 nodes the budget allows 10.
constexpr std::size_t hop_cache_rows = 64;

// Hops from `from` to every node; valid until the next call.
const std::vector<std::uint32_t>& hops_from(S& s, int from) {
  ++s.hop_clock;
  for (S::HopRow& r : s.hop_rows) {
    if (r.from == from) {
      r.used = s.hop_clock;
      return r.hops;
    }
  }
  const std::size_t rows = std::clamp<std::size_t>(
      hop_cache_entries / std::max<std::size_t>(s.nodes.size(), 1), 1, hop_cache_rows);
  S::HopRow* slot = nullptr;
  if (s.hop_rows.size() < rows) {
    // Growing the cache can move the rows, and a full cache overwrites one. Both are reasons not
    // to keep a returned reference across calls.
    slot = &s.hop_rows.emplace_back();
  } else {
    slot = &*std::ranges::min_element(s.hop_rows, {}, &S::HopRow::used);
  }
  slot->from = from;
  slot->used = s.hop_clock;
  std::vector<std::uint32_t>& row = slot->hops;
  row.assign(s.nodes.size(), unreachable);
  std::deque<int> queue{from};
  row[static_cast<std::size_t>(from)] = 0;
  while (!queue.empty()) {
    const int at = queue.front();
    queue.pop_front();
    for (const int t : node_of(s, at).clip_transitions) {
      const int next = edge(s, t).target;
      if (row[static_cast<std::size_t>(next)] == unreachable) {
        row[static_cast<std::size_t>(next)] = row[static_cast<std::size_t>(at)] + 1;
        queue.push_back(next);
      }
    }
  }
  return row;
}

// The first edge of the best route from `from` to each of `targets`
// (no_edge where there is none). Each first step's hops are looked up once
// for all targets.
std::vector<int> routes(S& s, int from, std::span<const int> targets) {
  const std::vector<int>& firsts = node_of(s, from).clip_transitions;
  std::vector<int> best(targets.size(), no_edge);
  // Order among edges that lead straight to a target: higher priority, then shorter length, then
  // smaller id, so that the result does not depend on list order.
  const auto better_direct = [&](int a, int b) {
    const Edge& x = edge(s, a);
    const Edge& y = edge(s, b);
    if (x.priority != y.priority) return x.priority > y.priority;
    if (x.length != y.length) return x.length < y.length;
    return x.id < y.id;
  };
  std::size_t direct = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    for (const int f : firsts) {
      if (edge(s, f).target == targets[i] && (best[i] == no_edge || better_direct(f, best[i])))
        best[i] = f;
    }
    if (best[i] != no_edge) ++direct;
  }
  // A direct edge beats any longer route whatever the priorities, so with one for each target no
  // hops need to be computed.
  if (direct == targets.size()) return best;
  struct Option {
    int first = no_edge;
    bool holds = false;
    std::uint32_t hops = unreachable;
  };
  std::vector<Option> picks(targets.size());
  const auto better = [&](const Option& a, const Option& b) {
    // A first step whose conditions hold now wins even over one of higher priority; the hop count
    // only decides between equal priorities.
    if (a.holds != b.holds) return a.holds;
    const Edge& x = edge(s, a.first);
    const Edge& y = edge(s, b.first);
    if (x.priority != y.priority) return x.priority > y.priority;
    if (a.hops != b.hops) return a.hops < b.hops;
    if (x.length != y.length) return x.length < y.length;
    return x.id < y.id;
  };
  for (const int f : firsts) {
    // The reference stays valid through the inner loop because nothing there calls hops_from
    // again.
    const std::vector<std::uint32_t>& row = hops_from(s, edge(s, f).target);
    const bool holds = eligible(s, edge(s, f));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (best[i] != no_edge) continue;
      const std::uint32_t h = row[static_cast<std::size_t>(targets[i])];
      if (h == unreachable) continue;
      const Option o{f, holds, h};
      if (picks[i].first == no_edge || better(o, picks[i])) picks[i] = o;
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (best[i] == no_edge) best[i] = picks[i].first;
  }
  return best;
}

// The first step found need not have its conditions met; routes only prefers one that has. No
// value means the target cannot be reached over clip transitions.
std::optional<int> route(S& s, int from, int to) {
  const int first = routes(s, from, std::span(&to, 1)).front();
  if (first == no_edge) return std::nullopt;
  return first;
}

// ---- choosing

// Candidates of the current node in order: its transitions merged with the
// any-state edges, both already sorted.
template <class F>
void for_each_candidate(const S& s, F&& f) {
  const std::vector<int>& a = node_of(s, s.node).transitions;
  const std::vector<int>& b = s.any_state;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    bool take_a = j == b.size();
    if (!take_a && i < a.size()) {
      const Edge& x = edge(s, a[i]);
      const Edge& y = edge(s, b[j]);
      // Higher priority first, and at equal priority the smaller edge index. The merge is only
      // right if both lists already follow this order.
      take_a = x.priority > y.priority || (x.priority == y.priority && a[i] < b[j]);
    }
    const int e = take_a ? a[i++] : b[j++];
    if (!eligible(s, edge(s, e))) continue;
    if (f(e)) return;
  }
}

// Returns the first candidate that leads somewhere. `chosen` is the edge whose conditions decided,
// `play` the edge whose clip comes first; they differ when an any-state target is reached over a
// route.
std::optional<S::Choice> select(S& s) {
  std::optional<S::Choice> choice;
  for_each_candidate(s, [&](int e) {
    const Edge& x = edge(s, e);
    if (x.source != no_node) {
      choice = S::Choice{e, e, false, is_urgent(s, e)};
      return true;
    }
    // An any-state edge that already points here ends the search without a choice: it asks to
    // stay, and candidates after it must not pull the state away.
    if (x.target == s.node) return true;
    // An urgent any-state edge needs no route, since take goes straight to its target.
    if (is_urgent(s, e)) {
      choice = S::Choice{e, e, false, true};
      return true;
    }
    if (const auto first = route(s, s.node, x.target)) {
      choice = S::Choice{e, *first, true, false};
      return true;
    }
    // The target cannot be reached from here, so the next candidate gets its turn.
    return false;
  });
  return choice;
}

// The order matters: triggers freed from other routes must be unbound before this edge can bind
// them, and binding must come before discard_unbound, which reports what is left as unused. `c`
// must not refer to s.pending, which is reset before c.play is read.
void take(S& s, const S::Choice& c) {
  const Edge& chosen = edge(s, c.chosen);
  report_done_leaving(s);
  unbind_routes_elsewhere(s, chosen.target);
  bind_to_node(s, chosen, chosen.target, c.via_route);
  s.pending.reset();
  discard_unbound(s);
  if (c.urgent && chosen.source == no_node) {
    arrive_counted(s, chosen.target);
  } else {
    play_transition(s, c.play);
  }
}

// Cuts the running clip for the first usable conditional loop that an urgent input asks for. If
// that loop already plays it is left alone, so a repeated change does not restart it.
void urgent_loop_switch(S& s) {
  if (s.urgent_names == 0) return;
  for (const int l : node_of(s, s.node).loops) {
    const Edge& x = edge(s, l);
    if (x.groups.empty() || s.failed[static_cast<std::size_t>(l)]) continue;
    if (!names_urgent_input(s, x)) continue;
    if (s.playback.mode == Mode::in_node && s.playback.edge == l) return;
    const int previous = s.playback.mode == Mode::in_node ? s.playback.edge : no_edge;
    bind_to_edge(s, l);
    play_in_node(s, l);
    if (previous != no_edge) {
      // The loop that was cut will not finish, so the triggers it held are reported as used here.
      triggers_leave(s, true, [&](const S::Trigger& t) {
        return t.binding == Binding::edge && t.edge == previous;
      });
    }
    return;
  }
}

// Returns whether a choice was taken.
bool choose(S& s, Reason reason) {
  if (s.node == no_node) return false;
  if (guard_active(s)) {
    // Nothing is decided while the guard is active; next_timer sets a timer at the end of the
    // window that asks again.
    s.pending.reset();
    return false;
  }
  // s.node is still the node being left during a transition. Only an urgent change may cut the
  // clip, and not in favour of the same transition that is already playing.
  if (s.playback.mode == Mode::transition) {
    s.pending.reset();
    if (reason != Reason::change) return false;
    const auto c = select(s);
    if (c && c->urgent && (edge(s, c->chosen).source == no_node || c->play != s.playback.edge)) {
      out(s, ClipInterrupted{edge(s, s.playback.edge).id});
      take(s, *c);
      return true;
    }
    return false;
  }
  const auto c = select(s);
  if (c) {
    const bool conditional = !edge(s, c->chosen).groups.empty();
    // At the end of a clip any choice is taken. On arrival only a conditional one is, so an
    // unconditional edge lets the node play its clip once first. On a change the choice must be
    // urgent, or conditional while the node merely holds.
    const bool now =
        reason == Reason::finished || (reason == Reason::arrival && conditional) ||
        (reason == Reason::change && (c->urgent || (conditional && s.playback.mode == Mode::hold)));
    if (now) {
      take(s, *c);
      return true;
    }
  }
  // Stored before discard_unused, which spares the triggers that the pending choice uses. A
  // previous pending choice is replaced even when there is no new one.
  s.pending = c;
  discard_unused(s);
  if (reason == Reason::change) urgent_loop_switch(s);
  return false;
}

// ---- arriving and finishing

void enter(S& s, int n) {
  s.node = n;
  s.loop_count = 0;
  s.node_entered = s.now;
  s.last_clip = no_edge;
  s.playback = S::Playback{};
  s.pending.reset();
  out(s, PoseSet{current_id(s)});
  if (!s.looping_sounds.empty()) {
    s.looping_sounds.clear();
    out(s, StopSounds{true});
  }
  std::vector<int> preloaded;
  const auto preload = [&](int e) {
    // One clip can be both the first step of a route and a transition of this node; it is
    // announced once.
    if (std::ranges::find(preloaded, e) != preloaded.end()) return;
    preloaded.push_back(e);
    out(s, Preload{edge(s, e).id});
  };
  std::vector<int> targets;
  for (const int a : s.any_state) {
    if (const int target = edge(s, a).target; target != n) targets.push_back(target);
  }
  for (const int first : routes(s, n, targets)) {
    if (first != no_edge) preload(first);
  }
  const Node& here = node_of(s, n);
  for (const int t : here.clip_transitions)
    preload(t);
  for (const bool conditional : {true, false}) {
    for (const int l : here.loops) {
      // The comparison selects the conditional loops in the first pass and the plain ones in the
      // second. The default loop is left out here.
      if (l != here.default_loop && edge(s, l).groups.empty() != conditional) preload(l);
    }
  }
}

void arrive(S& s, int n) {
  enter(s, n);
  // With the guard active the node settles and plays its own clip, which breaks the cycle;
  // otherwise a conditional choice may move on at once, as at each stop of a route.
  if (guard_active(s)) {
    error(s, ErrorCode::clipless_cycle, current_id(s));
  } else if (choose(s, Reason::arrival)) {
    return;
  }
  for (S::Trigger& t : s.triggers) {
    // The route was not continued, so triggers bound to a node further on are freed. They then
    // stay only if the pending choice or a loop here uses them.
    if (t.binding == Binding::node && t.via_route && t.node != s.node) t.binding = Binding::unbound;
  }
  discard_unused(s);
  start_node_clip(s, node_clip(s, no_edge));
}

// The window is fixed, not sliding: it opens at the first arrival after the previous one ran out.
// Arrivals at 0, 400 and 999 ms share a window, and one at 1000 ms opens the next with a count of
// 1.
void arrive_counted(S& s, int n) {
  if (s.now - s.window_start < guard_window) {
    if (s.arrivals != std::numeric_limits<std::uint32_t>::max()) ++s.arrivals;
  } else {
    s.arrivals = 1;
    s.window_start = s.now;
  }
  arrive(s, n);
}

void finish(S& s) {
  // A copy, because choose and the arrivals it causes overwrite s.playback.
  const S::Playback p = s.playback;
  if (p.mode == Mode::nothing) return;
  if (p.mode == Mode::transition) {
    arrive_counted(s, edge(s, p.edge).target);
    return;
  }
  // Holds count as rounds too. The count saturates, so a very long stay does not wrap to 0 and
  // change the answer of a loop-count condition.
  if (s.loop_count != std::numeric_limits<std::uint32_t>::max()) ++s.loop_count;
  const int finished = p.mode == Mode::in_node ? p.edge : no_edge;
  if (finished != no_edge) s.last_clip = finished;
  // First asked with the triggers of this round still set, so an edge that reads them can win.
  // Only then are they reported as used, and the question is asked again because conditions may
  // read differently without them.
  if (choose(s, Reason::finished)) return;
  triggers_leave(s, true, [&](const S::Trigger& t) {
    return bound_to_current_node(s, t) ||
           (finished != no_edge && t.binding == Binding::edge && t.edge == finished);
  });
  if (choose(s, Reason::finished)) return;
  // node_clip may bind unbound triggers to the loop it picks. What is still unbound after that is
  // dropped, and since this changes conditions once more, choose gets a last try before the clip
  // starts.
  const int clip = node_clip(s, finished);
  if (std::ranges::any_of(s.triggers,
                          [](const S::Trigger& t) { return t.binding == Binding::unbound; })) {
    discard_unbound(s);
    if (choose(s, Reason::finished)) return;
  }
  start_node_clip(s, clip);
}

void clip_failure(S& s, int e, ErrorCode code) {
  const S::Playback p = s.playback;
  // A failure matters here only for the clip playing now; a late report about another clip changes
  // nothing.
  if ((p.mode != Mode::in_node && p.mode != Mode::transition) || p.edge != e) return;
  error(s, code, edge(s, e).id);
  if (p.mode == Mode::in_node) {
    fallback(s, e);
    // A hold lets a conditional choice be taken right away, so the pending question is asked again
    // once the fallback has become one.
    if (s.playback.mode == Mode::hold) choose(s, Reason::change);
  } else {
    // A transition whose clip fails arrives at its target as if the clip had ended.
    arrive_counted(s, edge(s, e).target);
  }
}

// Enters the graph anew: the first any-state edge with a holding group decides the node, without
// playing a clip, and otherwise it is the initial node. Triggers tied to the current node are
// done; the others lose their binding so that they can be bound again.
void start(S& s) {
  if (s.node != no_node)
    triggers_leave(s, true, [&](const S::Trigger& t) { return bound_to_current_node(s, t); });
  for (S::Trigger& t : s.triggers)
    t = S::Trigger{t.name, t.interrupt};
  for (const int a : s.any_state) {
    const Edge& x = edge(s, a);
    if (!has_holding_group(s, x)) continue;
    bind_to_node(s, x, x.target, false);
    arrive_counted(s, x.target);
    return;
  }
  arrive_counted(s, s.initial_node);
}

// ---- timers

struct Timer {
  std::uint64_t time;
  // Selects the action in fire and settles ties, the lower kind first: 0 ends a hold, 1 reports a
  // missing end, 2 a missing start, and 3 asks choose again.
  int kind;
};

// The first of `marks` (offsets from `base`) that falls after `after`, as a time.
std::optional<std::uint64_t> next_mark(const std::vector<std::uint64_t>& marks, std::uint64_t base,
                                       std::uint64_t after) {
  // Strictly after: with base 1000, marks 500 and 501 and `after` 1500, the answer is 1501.
  // Returning a mark equal to `after` would make the same timer fire again without end.
  const auto it = after < base ? marks.begin() : std::ranges::upper_bound(marks, after - base);
  if (it == marks.end()) return std::nullopt;
  return add(base, *it);
}

// The next time at which a "node::nodeTime" condition that stepping reads in
// this node may change its answer.
std::optional<std::uint64_t> next_time_mark(const S& s) {
  if (s.node == no_node) return std::nullopt;
  const auto a = next_mark(node_of(s, s.node).time_marks, s.node_entered, s.now);
  const auto b = next_mark(s.any_state_time_marks, s.node_entered, s.now);
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// Computed afresh from the state on each call, so nothing has to be cancelled when the playback
// changes.
std::optional<Timer> next_timer(const S& s) {
  const S::Playback& p = s.playback;
  if (p.mode == Mode::nothing) return std::nullopt;
  std::optional<Timer> best;
  const auto consider = [&](std::uint64_t time, int kind) {
    if (time == max_time) return;  // never reached: the end of time
    if (!best || time < best->time || (time == best->time && kind < best->kind))
      best = Timer{time, kind};
  };
  const std::uint64_t end = add(p.requested_at, p.length);
  if (p.mode == Mode::hold) consider(end, 0);
  if (p.started) consider(add(end, missing_end_grace), 1);
  if (!p.started) consider(add(p.requested_at, start_timeout), 2);
  // Outside a transition the end of the guard window and the node-time marks wake choose, since a
  // change there can alter the pending choice or let it be taken.
  if (p.mode != Mode::transition) {
    if (guard_active(s)) consider(add(s.window_start, guard_window), 3);
    if (const auto t = next_time_mark(s)) consider(*t, 3);
  }
  return best;
}

void fire(S& s, const Timer& t) {
  switch (t.kind) {
    case 0:
      finish(s);
      break;
    case 1:
      // A clip that started but whose end was not reported is treated as finished, so that the
      // state cannot get stuck on it.
      error(s, ErrorCode::missing_end,
            s.playback.mode == Mode::hold
                ? std::nullopt
                : std::optional<std::string>(edge(s, s.playback.edge).id));
      finish(s);
      break;
    case 2:
      // Set before clip_failure, whose fallback reads the flag to avoid playing the same clip
      // again.
      s.failed[static_cast<std::size_t>(s.playback.edge)] = true;
      clip_failure(s, s.playback.edge, ErrorCode::clip_timeout);
      break;
    default:
      choose(s, Reason::change);
      break;
  }
}

// ---- long leaps: whole repeats skipped (the rule is in engine.hpp)

// A leap this long is fired exactly; past it the repeats are skipped. Small
// enough that the first command after a long sleep stays quick and small.
constexpr std::uint64_t exact_timers = 10'000;
// A second way into the watch: few firings can still produce many outputs.
constexpr std::size_t exact_outputs = 40'000;
// How long the watch may look for a repeat before it gives up.
constexpr std::uint64_t repeat_search = 1'000'000;
constexpr std::size_t search_outputs = 8'000'000;

// What the stepping state was after one firing.
struct Snapshot {
  std::uint64_t now = 0;
  std::uint64_t node_entered = 0;
  std::uint64_t window_start = 0;
  std::uint32_t loop_count = 0;
  std::uint32_t arrivals = 0;
  int node = no_node;
  int last_clip = no_edge;
  S::Playback playback;
  std::optional<S::Choice> pending;
  std::uint64_t rng = 0;
  std::vector<bool> failed;
  std::vector<int> looping_sounds;
  std::vector<int> variety_memory;
  std::vector<S::Trigger> triggers;
};

Snapshot snapshot(const S& s) {
  // Positional initialisation: the order must follow the fields of Snapshot.
  return Snapshot{s.now,    s.node_entered,   s.window_start,   s.loop_count, s.arrivals,
                  s.node,   s.last_clip,      s.playback,       s.pending,    s.rng,
                  s.failed, s.looping_sounds, s.variety_memory, s.triggers};
}

struct Period {
  std::uint64_t length = 0;      // ms
  bool entry_moves = false;      // node_entered moves with the period (the node is entered anew)
  bool window_moves = false;     // so does the clipless-cycle window
  std::uint32_t count_step = 0;  // loop_count gained per period
};

// A time that either moves by exactly `by` or stays, where staying is only
// allowed when `stays_ok`.
std::optional<bool> moved(std::uint64_t then, std::uint64_t now, std::uint64_t by, bool stays_ok) {
  if (now >= then && now - then == by) return true;
  if (now == then && stays_ok) return false;
  return std::nullopt;
}

// Whether the state repeats `x` one period later: the same in everything but
// the times, which all move by the period or stay where no condition can tell,
// and a loop count that grows only while the node is not entered anew.
std::optional<Period> repeats(const S& s, const Snapshot& x) {
  if (s.now <= x.now || s.node != x.node || s.playback.mode == Mode::nothing) return std::nullopt;
  Period p{s.now - x.now};
  S::Playback shifted = x.playback;
  shifted.requested_at += p.length;
  // The second test catches a shift that wrapped around the end of time.
  if (s.playback != shifted || shifted.requested_at < x.playback.requested_at) return std::nullopt;
  if (s.last_clip != x.last_clip || s.arrivals != x.arrivals || s.rng != x.rng ||
      s.pending != x.pending)
    return std::nullopt;
  // The entry may stay put when the node was entered before the mark; node time then grows, and
  // periods_that_fit watches the marks. The window may stay only if it had already run out, so
  // that the guard reads the same at both ends.
  const auto entry = moved(x.node_entered, s.node_entered, p.length, x.node_entered < x.now);
  const auto window =
      moved(x.window_start, s.window_start, p.length, x.now - x.window_start >= guard_window);
  if (!entry || !window) return std::nullopt;
  p.entry_moves = *entry;
  p.window_moves = *window;
  if (s.loop_count != x.loop_count) {
    // Entering a node sets the count back to 0, so a changed count cannot go with a moving entry
    // time.
    if (p.entry_moves || s.loop_count < x.loop_count) return std::nullopt;
    p.count_step = s.loop_count - x.loop_count;
  }
  if (s.failed != x.failed || s.looping_sounds != x.looping_sounds ||
      s.variety_memory != x.variety_memory || s.triggers != x.triggers)
    return std::nullopt;
  return p;
}

// The first of the node's and the any-state edges' marks after `after`
// (offsets from `base`), as a value on the same scale.
std::optional<std::uint64_t> next_of_marks(const std::vector<std::uint64_t>& node_marks,
                                           const std::vector<std::uint64_t>& any_marks,
                                           std::uint64_t base, std::uint64_t after) {
  const auto a = next_mark(node_marks, base, after);
  const auto b = next_mark(any_marks, base, after);
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// How many more periods like the one from `x` to now fit before `time`, the
// end of time, and the next point where a condition on the node's time or
// loop count may change its answer.
std::uint64_t periods_that_fit(const S& s, const Snapshot& x, const Period& p, std::uint64_t time,
                               bool clip_event) {
  // Room for the last skipped firing, counted from now.
  std::uint64_t room = time > s.now ? time - s.now : 0;
  if (clip_event && room != 0) --room;            // clip events come before timers at their time
  const std::uint64_t to_end = max_time - s.now;  // the period after the skip must end before it
  room = std::min(room, to_end > p.length ? to_end - p.length - 1 : 0);
  if (!p.entry_moves) {
    const Node& n = node_of(s, s.node);
    // Searched from the mark and not from now: a change point inside the observed period means
    // that the next one may run differently, so nothing is skipped.
    const auto mark = next_of_marks(n.time_marks, s.any_state_time_marks, s.node_entered, x.now);
    if (mark) {
      if (*mark <= s.now) return 0;
      room = std::min(room, *mark - s.now - 1);
    }
  }
  // Whole periods only. With a period of 1000 ms and 5500 ms of room, 5 are skipped and the last
  // 500 ms are stepped normally.
  std::uint64_t periods = room / p.length;
  if (p.count_step != 0) {
    const Node& n = node_of(s, s.node);
    const auto mark = next_of_marks(n.count_marks, s.any_state_count_marks, 0, x.loop_count);
    if (mark) {
      if (*mark <= s.loop_count) return 0;
      // Stops short of the count at which an answer may change: at count 10 with a mark at 20 and
      // 3 per period, (20 - 10 - 1) / 3 gives 3 periods and a count of 19.
      periods = std::min(periods, (*mark - s.loop_count - 1) / p.count_step);
    }
  }
  return periods;
}

// Moves the times that belong to the cycle by the same amount, so their distances stay as they
// were. The outputs of the skipped periods are not produced. `periods` must come from
// periods_that_fit, whose limits keep the additions from overflowing.
void skip_periods(S& s, const Period& p, std::uint64_t periods) {
  const std::uint64_t by = periods * p.length;
  s.now += by;
  s.playback.requested_at += by;
  if (p.entry_moves) s.node_entered += by;
  if (p.window_moves) s.window_start += by;
  constexpr std::uint64_t max_count = std::numeric_limits<std::uint32_t>::max();
  if (p.count_step != 0) {
    // Tested by division first and summed in 64 bits, so the loop count saturates as it does in
    // finish.
    const std::uint64_t gained =
        periods > max_count / p.count_step ? max_count : periods * p.count_step;
    s.loop_count = static_cast<std::uint32_t>(std::min(max_count, s.loop_count + gained));
  }
}

// Whether the command has fired enough to start watching for repeats.
bool watching(const S& s, std::uint64_t fired) {
  return fired >= exact_timers || s.outbox.size() >= exact_outputs;
}

// Fires due timers one by one, each at its own time, so a late command gives the same steps as
// punctual ticks would. After enough firings it also looks for a repeating state and jumps over
// whole periods.
void advance(S& s, std::uint64_t time, bool clip_event) {
  std::uint64_t fired = 0;
  std::uint64_t watch_from = 0;  // firings when the watch began; 0: not yet
  Snapshot mark;
  bool marked = false;
  std::uint64_t since_mark = 0;
  std::uint64_t next_look = 1;
  for (;;) {
    const auto t = next_timer(s);
    // A clip event at exactly the time of a timer goes first, so an end reported at the last
    // moment is not counted as missing.
    if (!t || t->time > time || (clip_event && t->time == time)) break;
    // No repeat found: the timers still due fire late, at the next command.
    if (watch_from != 0 &&
        (fired - watch_from == repeat_search || s.outbox.size() >= search_outputs))
      break;
    // A timer left over from an earlier command may lie in the past; the clock must not run
    // backwards for it.
    s.now = std::max(s.now, t->time);
    fire(s, *t);
    ++fired;
    if (watch_from == 0) {
      if (!watching(s, fired)) continue;
      watch_from = fired;
    }
    // Brent's search: compare with a mark that moves ever less often, so a
    // repeat of any length is found once the state settles into it.
    if (marked) {
      ++since_mark;
      if (const auto p = repeats(s, mark)) {
        if (const std::uint64_t n = periods_that_fit(s, mark, *p, time, clip_event); n != 0)
          skip_periods(s, *p, n);
        // The mark is spent either way. A new one is taken just below, and the time that remains
        // is stepped from there.
        marked = false;
      }
    }
    if (!marked || since_mark == next_look) {
      // The distance between marks grows as 1, 2, 4, 8 firings, so it eventually exceeds the
      // length of the cycle, whatever that is.
      next_look = marked ? next_look * 2 : 1;
      mark = snapshot(s);
      marked = true;
      since_mark = 0;
    }
  }
  s.now = std::max(s.now, time);
}

// ---- commands

std::optional<int> find_edge(const S& s, std::string_view id) {
  if (const auto it = s.edge_index.find(id); it != s.edge_index.end()) return it->second;
  return std::nullopt;
}

bool is_clip_playing(const S& s, std::optional<int> e) {
  return e && (s.playback.mode == Mode::in_node || s.playback.mode == Mode::transition) &&
         s.playback.edge == *e;
}

void fire_trigger(S& s, const std::string& resolved, bool interrupt) {
  const NameId id = s.intern(resolved);
  Name& n = name_of(s, id);
  if (n.has_trigger) {
    // A trigger that is already pending is not queued twice; a second firing can only upgrade it
    // to an interrupting one.
    if (interrupt && !n.trigger_interrupt) {
      n.trigger_interrupt = true;
      note_urgency(s, id);
      for (S::Trigger& t : s.triggers) {
        if (t.name == id) t.interrupt = true;
      }
      choose(s, Reason::change);
    }
    return;
  }
  // The list entry, the flags and the urgency count are brought up to date together before choose
  // evaluates any condition.
  s.triggers.push_back(S::Trigger{id, interrupt});
  n.has_trigger = true;
  n.trigger_interrupt = interrupt;
  note_urgency(s, id);
  choose(s, Reason::change);
}

void set_input(S& s, const SetInput& c) {
  const double number = as_number(c.value);
  if (!std::isfinite(number)) {
    error(s, ErrorCode::bad_value, c.name);
    return;
  }
  const std::string resolved = resolve_input_name(s, c.name);
  // These values are computed in value_of, so a stored value would have no effect.
  if (resolved.starts_with("node::") || resolved == "behavior::rest") {
    error(s, ErrorCode::read_only, resolved);
    return;
  }
  const NameId id = s.intern(resolved);
  if (name_of(s, id).declared == InputType::trigger) {
    // For a declared trigger a nonzero value fires it, and zero withdraws a pending one without a
    // TriggerDone.
    if (number != 0) {
      fire_trigger(s, resolved, c.interrupt);
      return;
    }
    for (std::size_t i = 0; i < s.triggers.size(); ++i) {
      if (s.triggers[i].name == id) {
        remove_trigger(s, i);
        break;
      }
    }
    choose(s, Reason::change);
    return;
  }
  const bool release = number == 0 && c.interrupt;
  bool press = number != 0 && c.interrupt;
  Name& n = name_of(s, id);
  // The type counts as well as the number: true and 1.0 are different values here, although
  // conditions read both as 1.
  const bool same = n.value && n.value->index() == c.value.index() && as_number(*n.value) == number;
  if (same) {
    if (n.interrupt_mark && !c.interrupt) {
      // A plain repeat clears the mark.
      n.interrupt_mark = false;
      note_urgency(s, id);
      choose(s, Reason::change);
      return;
    }
    // An interrupting repeat of a value that already carries the mark cancels `press`, so the next
    // line returns without effect. Without the mark the repeat goes on and sets it, or acts as a
    // release when the value is 0.
    if (n.interrupt_mark) press = !press;
    if (!release && !press) return;
  }
  n.interrupt_mark = press;
  note_urgency(s, id);
  if (release) {
    // Records the pending edge as it was before this release, since choose below replaces it.
    // is_urgent needs it to tell a choice that the release opened up from one that was already
    // waiting.
    s.release = S::Release{id, s.pending.has_value(), s.pending ? s.pending->chosen : no_edge};
  }
  n.value = c.value;
  choose(s, Reason::change);
  // The record is valid only for this one choose and the arrivals it causes; left in place it
  // would make later choices urgent.
  s.release.reset();
}

void pose(S& s, const std::string& name) {
  const auto it = s.node_index.find(name);
  if (it == s.node_index.end()) {
    error(s, ErrorCode::unknown_pose, name);
    return;
  }
  if (s.playback.mode == Mode::transition) out(s, ClipInterrupted{edge(s, s.playback.edge).id});
  // A pose is a clean jump: triggers are dropped silently, the arrival is not counted for the
  // guard, and the default loop starts without looking at conditional loops first.
  drop_all_triggers(s);
  enter(s, it->second);
  start_node_clip(s, node_of(s, s.node).default_loop);
  // Asked after the clip has started, so only an urgent choice cuts it, or a conditional one if
  // the node has nothing to play but a hold.
  choose(s, Reason::change);
}

// Plays a transition of the current node whether or not its conditions hold. Loops, edges of other
// nodes and requests during a transition are refused without changing the state.
void preview(S& s, const std::string& name) {
  const auto e = find_edge(s, name);
  const bool allowed = e && s.node != no_node && edge(s, *e).source == s.node &&
                       !edge(s, *e).is_loop &&
                       (s.playback.mode == Mode::in_node || s.playback.mode == Mode::hold);
  if (!allowed) {
    error(s, ErrorCode::preview_refused, name);
    return;
  }
  if (guard_active(s)) {
    error(s, ErrorCode::clipless_cycle, current_id(s));
    return;
  }
  report_done_leaving(s);
  s.pending.reset();
  play_transition(s, *e);
}

void interrupt_transition(S& s) {
  if (s.playback.mode == Mode::transition) out(s, ClipInterrupted{edge(s, s.playback.edge).id});
}

// Each command first lets time catch up, so that it acts on the state as it is at now_ms. The clip
// events pass true to advance and so precede timers due at that same moment.
void apply(S& s, const Command& command, std::uint64_t now_ms, std::uint64_t token) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetInput>) {
          advance(s, now_ms, false);
          set_input(s, c);
        } else if constexpr (std::is_same_v<C, FireTrigger>) {
          advance(s, now_ms, false);
          fire_trigger(s, resolve_input_name(s, c.name), c.interrupt);
        } else if constexpr (std::is_same_v<C, Reset>) {
          advance(s, now_ms, false);
          interrupt_transition(s);
          s.reset_inputs();
          // Cleared before start, so the old node reports no triggers and the start conditions
          // read the default inputs.
          s.node = no_node;
          s.playback = S::Playback{};
          s.loop_count = 0;
          s.node_entered = s.now;
          start(s);
        } else if constexpr (std::is_same_v<C, Start>) {
          // With at_zero no time is made up: advance then leaves the clock where it is.
          advance(s, c.at_zero ? 0 : now_ms, false);
          interrupt_transition(s);
          start(s);
        } else if constexpr (std::is_same_v<C, Tick>) {
          advance(s, now_ms, false);
        } else if constexpr (std::is_same_v<C, ClipStarted>) {
          // A start report with another token is ignored entirely, before any timer fires.
          if (c.token != token) return;
          advance(s, now_ms, true);
          const auto e = find_edge(s, c.name);
          if (is_clip_playing(s, e) && !s.playback.started) {
            s.playback.started = true;
            // From here the length counts from the real start. Only the first report does this, so
            // a repeated one cannot push the end further away.
            s.playback.requested_at = s.now;
          }
        } else if constexpr (std::is_same_v<C, ClipEnded>) {
          advance(s, now_ms, true);
          if (is_clip_playing(s, find_edge(s, c.name))) finish(s);
        } else if constexpr (std::is_same_v<C, ClipFailed>) {
          advance(s, now_ms, true);
          if (const auto e = find_edge(s, c.name)) {
            // Remembered even when the clip is not playing, so that later choices in node_clip and
            // play_transition find it failed.
            s.failed[static_cast<std::size_t>(*e)] = true;
            clip_failure(s, *e, ErrorCode::clip_failed);
          }
        } else if constexpr (std::is_same_v<C, Pose>) {
          advance(s, now_ms, false);
          pose(s, c.name);
        } else {
          // Makes a new command type a compile error here instead of letting it be treated as a
          // preview.
          static_assert(std::is_same_v<C, Preview>);
          advance(s, now_ms, false);
          preview(s, c.name);
        }
      },
      command);
}

}  // namespace

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

std::vector<Output> Engine::handle(const Command& command, std::uint64_t now_ms,
                                   std::uint64_t token) {
  apply(*impl_, command, now_ms, token);
  std::vector<Output> outputs;
  // The swap leaves an empty outbox behind, so each call returns only what its own command
  // produced.
  outputs.swap(impl_->outbox);
  return outputs;
}

std::optional<std::uint64_t> Engine::next_timer() const {
  // The time may already be past if advance gave up on a long leap; the next command then fires
  // the timers that are left.
  if (const auto t = engine::next_timer(*impl_)) return t->time;
  return std::nullopt;
}

std::optional<std::string_view> Engine::next_clip() const {
  // Names the clip that will play first, which for a route is its first step and not the chosen
  // any-state edge. The view points into the engine's own data.
  if (const auto& p = impl_->pending) return edge(*impl_, p->play).id;
  return std::nullopt;
}

void Engine::mark_unusable(std::string_view edge_id) {
  // Changes only the flag: a clip that is playing goes on, and an unknown id is ignored. The flag
  // is read the next time the clip would start.
  if (const auto e = find_edge(*impl_, edge_id)) impl_->failed[static_cast<std::size_t>(*e)] = true;
}

void Engine::mark_usable(std::string_view edge_id) {
  if (const auto e = find_edge(*impl_, edge_id))
    impl_->failed[static_cast<std::size_t>(*e)] = false;
}

bool Engine::set_seed(std::uint64_t seed) {
  if (seed == 0) return false;
  impl_->rng = seed;
  return true;
}

}  // namespace engine
