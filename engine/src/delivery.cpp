// load_delivery: the two reads of the document and every check, in the order
// the refusals must be reported.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <span>
#include <unordered_set>

#include "base/json.hpp"
#include "impl.hpp"

namespace engine {
namespace {

// ---- the document as read strictly --------------------------------------

// A value judged after the read, so that a wrong type gets its own message.
struct WireValue {
  // absent means the member was not there at all. A member that is there but null, a list or an
  // object becomes other, which edge_of refuses.
  enum class Kind : std::uint8_t { absent, text, boolean, number, other };
  Kind kind = Kind::absent;
  std::string text;
  double number = 0;
  bool boolean = false;
};

// A condition as written, not yet judged. An op or value left out stays absent and later takes the
// default that Condition holds.
struct WireCondition {
  std::string input;
  WireValue op;
  WireValue value;
  // Set when the key operator is met, whatever its value, so that edge_of can refuse it by name
  // instead of passing over it.
  bool has_operator = false;
};
using WireGroup = std::vector<WireCondition>;

// An edge as read, with no check against the rest of the graph. The optional members stay empty
// when missing or null, so edge_of can tell them from written values and put in its defaults, such
// as speed 1 and priority 0.
struct WireEdge {
  std::string id;
  std::string source;
  std::string target;
  bool is_loop = false;
  double duration = 0;
  std::optional<double> speed;
  std::optional<double> priority;
  std::optional<std::string> speed_input;
  std::optional<WireGroup> conditions;
  std::optional<std::vector<WireGroup>> condition_groups;
  bool has_clip = false;
  SoundKind sound = SoundKind::none;
};

struct WireInput {
  std::string name;
  std::string type;
  InputValue default_value;
};

// The whole graph with names still as text. Lists keep document order, which later decides the
// indexes of nodes and edges and the order among equal priorities.
struct WireGraph {
  std::string initial_node;
  std::vector<std::string> nodes;
  std::vector<WireEdge> edges;
  std::vector<WireInput> inputs;
};

// Cannot fail: a kind that a condition cannot use is only recorded here, and the refusal waits
// until edge_of knows the edge's id for the message.
WireValue wire_value(const json::Value& v) {
  WireValue w;
  switch (v.kind()) {
    case json::Value::Kind::string:
      w.kind = WireValue::Kind::text;
      w.text = v.as_string();
      break;
    case json::Value::Kind::boolean:
      w.kind = WireValue::Kind::boolean;
      w.boolean = v.as_bool();
      break;
    case json::Value::Kind::number:
      w.kind = WireValue::Kind::number;
      w.number = v.as_number();
      break;
    default:
      w.kind = WireValue::Kind::other;
      break;
  }
  return w;
}

// Reads an object's members in document order, the way a derived reader
// does: the first wrong type met wins, missing fields are found at the end.
class Fields {
 public:
  // Keeps a reference, so the JSON object must outlive this reader.
  explicit Fields(const json::Value& object) : object_(object) {}

  bool failed() const { return error_.has_value(); }
  // Moves the error out, so it is to be called once, as the last use of the reader.
  json::Error take_error() {
    if (!error_) std::abort();  // asked only after failed()
    return std::move(*error_);
  }
  // A later failure never replaces the first one.
  void fail(json::Error e) {
    if (!error_) error_ = std::move(e);
  }

  template <class T>
  void read(const json::Value& v, T& out) {
    // After a failure further reads do nothing, so callers may go on through the members without
    // checking after each.
    if (error_) return;
    auto r = json::read<T>(v);
    if (!r) {
      error_ = std::move(r.error());
    } else {
      out = std::move(*r);
    }
  }
  template <class T>
  void read(const json::Value& v, std::optional<T>& out) {
    // Reads into a temporary so that out stays empty when the read fails; a half-read value never
    // counts as present.
    T t{};
    read(v, t);
    if (!error_) out = std::move(t);
  }
  // Call this after all members are read. A wrong type met earlier wins over a missing field, and
  // among missing fields the first one asked for is reported.
  void require(bool present, std::string_view key) {
    if (!error_ && !present) {
      error_ = json::error_at(object_, "missing field `" + std::string(key) + "`");
    }
  }

 private:
  const json::Value& object_;
  std::optional<json::Error> error_;
};

template <class T>
using Read = std::expected<T, json::Error>;

// Reads an array by giving its items to read_item in order. The first bad item ends the read with
// its error and the items before it are dropped; an empty array gives an empty list.
template <class T, class F>
Read<std::vector<T>> read_list(const json::Value& v, F&& read_item) {
  auto items = json::read_array(v);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<T> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    auto r = read_item(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A node is reduced to its id. A null id counts as missing, and other members are ignored whatever
// their type.
Read<std::string> read_node(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  std::optional<std::string> id;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (!value.is_null() && key == "id") f.read(value, id);
  }
  f.require(id.has_value(), "id");
  // require() has already left an error if the id is empty, so take_error() always finds one here.
  if (f.failed() || !id) return std::unexpected(f.take_error());
  return std::move(*id);
}

// Unlike input, the members op and value are taken even when null: they become other and are
// refused later, whereas a null input is reported as a missing field.
Read<WireCondition> read_condition(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  WireCondition c;
  bool have_input = false;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (key == "input") {
      if (value.is_null()) continue;
      f.read(value, c.input);
      have_input = true;
    } else if (key == "op") {
      c.op = wire_value(value);
    } else if (key == "value") {
      c.value = wire_value(value);
    } else if (key == "operator") {
      c.has_operator = true;
    }
  }
  f.require(have_input, "input");
  if (f.failed()) return std::unexpected(f.take_error());
  return c;
}

Read<WireGroup> read_group(const json::Value& v) {
  return read_list<WireCondition>(v, read_condition);
}

// Whether a `WireFiles` (or the file part of `WireVideos`) names a file.
bool read_file_key(Fields& f, std::string_view key, const json::Value& value, bool& names_file) {
  // The result says whether the key was one of the file keys, not whether the read went well: a
  // value of the wrong type leaves its error in f. Callers therefore check f before they use
  // names_file.
  if (key != "av1" && key != "hevc" && key != "webm" && key != "stacked") return false;
  std::string ignored;
  f.read(value, ignored);
  names_file = true;
  return true;
}

Read<bool> read_files(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  bool names_file = false;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (!value.is_null()) read_file_key(f, key, value, names_file);
  }
  if (f.failed()) return std::unexpected(f.take_error());
  return names_file;
}

// The size is never turned into a number, so its length has no limit: 512 passes, while an empty
// key, -1 and 5x do not.
bool is_size(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; });
}

// True when the videos name at least one file, directly or in a variant.
Read<bool> read_videos(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  bool names_file = false;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    // The order of these tests matters: read_file_key must run for any non-null member, and what
    // falls through to the code below is variants alone.
    if (value.is_null() || read_file_key(f, key, value, names_file) || key != "variants") continue;
    if (f.failed()) break;
    if (!value.is_object()) {
      f.fail(json::type_error(value, "a map of sizes"));
      break;
    }
    // A null under a size is an error, since read_files wants an object, while a null file name
    // inside that object is skipped.
    for (const auto& [size, files] : value.members()) {
      if (!is_size(size)) {
        f.fail(json::error_at(files, "invalid size `" + size + "`, expected decimal digits"));
        break;
      }
      auto r = read_files(files);
      if (!r) {
        f.fail(std::move(r.error()));
        break;
      }
      // One file in any variant is enough. The remaining variants are still read, so that a wrong
      // type in them is not missed.
      names_file = names_file || *r;
    }
  }
  if (f.failed()) return std::unexpected(f.take_error());
  return names_file;
}

// Without a url there is no sound, even when loop is true. A loop of the wrong type still fails
// the read in that case.
Read<SoundKind> read_sound(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  std::optional<std::string> url;
  bool loop = false;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (value.is_null()) continue;
    if (key == "url") {
      f.read(value, url);
    } else if (key == "loop") {
      f.read(value, loop);
    }
  }
  if (f.failed()) return std::unexpected(f.take_error());
  if (!url) return SoundKind::none;
  return loop ? SoundKind::looping : SoundKind::once;
}

// The members every edge must have; WireEdge keeps the ones it may leave out.
struct EdgeRequired {
  std::optional<std::string> id;
  std::optional<std::string> source;
  std::optional<std::string> target;
  // Optional, so that a missing isLoop or duration is told apart from false or 0 as written.
  std::optional<bool> is_loop;
  std::optional<double> duration;
};

// Reads one non-null member of an edge; a failure stays in `f`.
void read_edge_member(Fields& f, std::string_view key, const json::Value& value, WireEdge& e,
                      EdgeRequired& req) {
  if (key == "id") {
    f.read(value, req.id);
  } else if (key == "source") {
    f.read(value, req.source);
  } else if (key == "target") {
    f.read(value, req.target);
  } else if (key == "isLoop") {
    f.read(value, req.is_loop);
  } else if (key == "duration") {
    f.read(value, req.duration);
  } else if (key == "speed") {
    f.read(value, e.speed);
  } else if (key == "priority") {
    f.read(value, e.priority);
  } else if (key == "speedInput") {
    f.read(value, e.speed_input);
  } else if (key == "conditions") {
    // The nested readers have their own Fields, so their error is handed over to this edge's
    // reader, where it ends the loop in read_edge.
    auto r = read_group(value);
    if (!r) {
      f.fail(std::move(r.error()));
    } else {
      e.conditions = std::move(*r);
    }
  } else if (key == "conditionGroups") {
    auto r = read_list<WireGroup>(value, read_group);
    if (!r) {
      f.fail(std::move(r.error()));
    } else {
      e.condition_groups = std::move(*r);
    }
  } else if (key == "videos") {
    auto r = read_videos(value);
    if (!r) {
      f.fail(std::move(r.error()));
    } else {
      e.has_clip = *r;
    }
  } else if (key == "sound") {
    auto r = read_sound(value);
    if (!r) {
      f.fail(std::move(r.error()));
    } else {
      e.sound = *r;
    }
  }
}

Read<WireEdge> read_edge(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  WireEdge e;
  EdgeRequired req;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (f.failed()) break;
    if (!value.is_null()) read_edge_member(f, key, value, e, req);
  }
  // The order of these calls fixes which missing field is named: an empty object is reported as
  // lacking id, not duration.
  f.require(req.id.has_value(), "id");
  f.require(req.source.has_value(), "source");
  f.require(req.target.has_value(), "target");
  f.require(req.is_loop.has_value(), "isLoop");
  f.require(req.duration.has_value(), "duration");
  // The tests on req add no new case, since a missing member has already made require() fail; they
  // show that the reads below have a value.
  if (f.failed() || !req.id || !req.source || !req.target || !req.is_loop || !req.duration) {
    return std::unexpected(f.take_error());
  }
  e.id = std::move(*req.id);
  e.source = std::move(*req.source);
  e.target = std::move(*req.target);
  e.is_loop = *req.is_loop;
  e.duration = *req.duration;
  return e;
}

// The type is taken as any text here and sorted out in load_parsed_delivery. The default may be a
// boolean or a number whatever the type says.
Read<WireInput> read_input(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  WireInput in;
  std::optional<std::string> name;
  std::optional<std::string> type;
  bool have_default = false;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (f.failed()) break;
    if (key == "default") {
      // Required, and null is a wrong type here, not an absence.
      if (value.is_bool()) {
        in.default_value = value.as_bool();
      } else if (value.is_number()) {
        in.default_value = value.as_number();
      } else {
        f.fail(json::type_error(value, "a boolean or a number"));
      }
      have_default = true;
    } else if (value.is_null()) {
      continue;
    } else if (key == "name") {
      f.read(value, name);
    } else if (key == "type") {
      f.read(value, type);
    }
  }
  f.require(name.has_value(), "name");
  f.require(type.has_value(), "type");
  f.require(have_default, "default");
  if (f.failed()) return std::unexpected(f.take_error());
  // Both are set at this point, because the two require() calls would have failed otherwise.
  in.name = std::move(*name);
  in.type = std::move(*type);
  return in;
}

// Reads the graph member by member and stops at the first failure. Unknown and null members are
// skipped. A graph without inputs is accepted and has none, as nothing below requires them.
Read<WireGraph> read_graph(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, "an object"));
  Fields f(v);
  WireGraph g;
  bool have_version = false;
  std::optional<std::string> initial;
  bool have_nodes = false;
  bool have_edges = false;
  for (const auto& [member_key, value] : v.members()) {
    const std::string_view key = member_key;  // compared with literals: no strlen
    if (f.failed()) break;
    if (value.is_null()) continue;
    if (key == "runtimeGraphSchemaVersion") {
      // The value is dropped: check_versions has already made sure it is 1, so only its presence
      // is noted.
      double version = 0;
      f.read(value, version);
      have_version = true;
    } else if (key == "initialNode") {
      f.read(value, initial);
    } else if (key == "nodes") {
      auto r = read_list<std::string>(value, read_node);
      if (!r) {
        f.fail(std::move(r.error()));
      } else {
        g.nodes = std::move(*r);
      }
      have_nodes = true;
    } else if (key == "edges") {
      auto r = read_list<WireEdge>(value, read_edge);
      if (!r) {
        f.fail(std::move(r.error()));
      } else {
        g.edges = std::move(*r);
      }
      have_edges = true;
    } else if (key == "inputs") {
      auto r = read_list<WireInput>(value, read_input);
      if (!r) {
        f.fail(std::move(r.error()));
      } else {
        g.inputs = std::move(*r);
      }
    }
  }
  f.require(have_version, "runtimeGraphSchemaVersion");
  f.require(initial.has_value(), "initialNode");
  f.require(have_nodes, "nodes");
  f.require(have_edges, "edges");
  if (f.failed()) return std::unexpected(f.take_error());
  g.initial_node = std::move(*initial);
  return g;
}

// ---- checks ---------------------------------------------------------------

using Code = DeliveryCode;

// Returns the bare unexpected value, so it can be returned from functions whose success types
// differ, such as edge_of and load_delivery.
std::unexpected<DeliveryError> refuse(Code code, std::string message) {
  return std::unexpected(DeliveryError{code, std::move(message)});
}

// Shortest decimal text that reads back to `d`, never with an exponent.
std::string decimal(double d) {
  // Fixed notation writes out large values in full: 1e21 becomes a 1 and 21 zeros, and 2.5 stays
  // 2.5.
  std::array<char, 400> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
  if (ec != std::errc{}) std::abort();  // a finite double needs at most 327 bytes
  return {buf.data(), end};
}

// The reader gives the integer literal -0 as 0; the text still has its sign.
double number_as_written(const json::Value& v, std::string_view text) {
  const double d = v.as_number();
  // Only a zero can have lost its sign, and a value with no line has no place in the text to look
  // up.
  if (d != 0 || v.position().line == 0) return d;
  std::size_t at = 0;
  for (std::uint32_t line = 1; line < v.position().line && at != std::string_view::npos; ++line) {
    at = text.find('\n', at);
    if (at != std::string_view::npos) ++at;
  }
  if (at == std::string_view::npos) return d;
  // Columns count from 1, offsets from 0.
  at += v.position().column - 1;
  return at < text.size() && text[at] == '-' ? -0.0 : d;
}

// A missing member, another type and another number all fail alike; 1.0 counts as 1.
bool is_version_one(const json::Value* v) {
  return v != nullptr && v->is_number() && v->as_number() == 1;
}

// Runs before the strict read, so that a document of another version is refused for its version
// and not for some field that happens to differ. The first check that fails decides the code.
std::optional<DeliveryError> check_versions(const json::Value& doc, std::string_view text) {
  if (!is_version_one(doc.find("deliverySchemaVersion"))) {
    return DeliveryError{DeliveryCode::unsupported_delivery, "deliverySchemaVersion must be 1"};
  }
  // Lenient on purpose of its tests: a contract that is missing or not a number passes, while 2 is
  // refused with the message playerContract 2.
  if (const json::Value* c = doc.find("playerContract"); c != nullptr && c->is_number()) {
    if (c->as_number() != 1) {
      return DeliveryError{DeliveryCode::unsupported_contract,
                           "playerContract " + decimal(number_as_written(*c, text))};
    }
  }
  // A requires that is missing or not a list asks for nothing. Within a list, the first entry that
  // is not a known feature name is reported.
  if (const json::Value* r = doc.find("requires"); r != nullptr && r->is_array()) {
    for (const json::Value& feature : r->items()) {
      if (!feature.is_string()) {
        return DeliveryError{DeliveryCode::missing_feature,
                             "requires lists something that is not a name"};
      }
      if (feature.as_string() != "any-state" && feature.as_string() != "condition-groups") {
        return DeliveryError{DeliveryCode::missing_feature, feature.as_string()};
      }
    }
  }
  // Passing this check also means that runtimeGraph exists and is an object, which
  // load_parsed_delivery relies on when it dereferences the result of find.
  const json::Value* graph = doc.find("runtimeGraph");
  if (graph == nullptr || !graph->is_object() ||
      !is_version_one(graph->find("runtimeGraphSchemaVersion"))) {
    return DeliveryError{DeliveryCode::unsupported_graph, "runtimeGraphSchemaVersion must be 1"};
  }
  return std::nullopt;
}

std::optional<Op> parse_op(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Op>, 6> ops{{
      {"==", Op::eq},
      {"!=", Op::ne},
      {">", Op::gt},
      {"<", Op::lt},
      {">=", Op::ge},
      {"<=", Op::le},
  }};
  // The match is exact, so a text such as = or one with a space gives nothing, and edge_of refuses
  // it.
  for (const auto& [t, op] : ops) {
    if (t == text) return op;
  }
  return std::nullopt;
}

// The edge's groups as the engine keeps them, before their conditions are judged.
std::vector<const WireGroup*> form_groups(const WireEdge& e) {
  std::vector<const WireGroup*> groups;
  // A conditionGroups list with at least one entry wins over conditions, even if its groups are
  // all empty: [[]] gives no groups and conditions is not looked at. The pointers lead into e,
  // which must stay in place while they are used.
  if (e.condition_groups && !e.condition_groups->empty()) {
    for (const WireGroup& g : *e.condition_groups) {
      if (!g.empty()) groups.push_back(&g);
    }
  } else if (e.conditions && !e.conditions->empty()) {
    groups.push_back(&*e.conditions);
  }
  return groups;
}

// Candidate order: priority, highest first, then document order.
void sort_by_priority(std::vector<int>& list, const std::vector<Edge>& edges) {
  // The sort must be stable, since document order is the tie-break and the lists are filled in
  // that order. Priorities 1, 2, 3, 0 at indexes 0 to 3 come out as 2, 1, 0, 3.
  std::ranges::stable_sort(list, [&](int a, int b) {
    return edges[static_cast<std::size_t>(a)].priority >
           edges[static_cast<std::size_t>(b)].priority;
  });
}

// The edge as the engine keeps it, or the first rule it breaks. `m` holds
// the nodes, the inputs' names so far and the edges before this one.
std::expected<Edge, DeliveryError> edge_of(Engine::Impl& m, WireEdge& w,
                                           const std::unordered_set<std::string_view>& numbers) {
  // A reference into w that the messages below use, which is why w.id is moved out last.
  const std::string& id = w.id;
  if (m.edge_index.contains(id)) return refuse(Code::invalid_graph, "duplicate edge " + id);
  const auto target = m.node_index.find(w.target);
  // The star has a meaning as a source only; as a target it is looked up like any other node id.
  const bool any_state = w.source == "*";
  const auto source = any_state ? m.node_index.end() : m.node_index.find(w.source);
  if (target == m.node_index.end() || (!any_state && source == m.node_index.end())) {
    return refuse(Code::invalid_graph, "edge " + id + " names a missing node");
  }
  // Refuses n1 to n1 marked as no loop and n1 to n2 marked as one. The second half catches a star
  // at both ends, which the first half lets through when isLoop is true.
  if (w.is_loop != (w.source == w.target) || (any_state && w.is_loop)) {
    return refuse(Code::invalid_graph, "edge " + id + " isLoop disagrees");
  }
  const double speed = w.speed.value_or(1);
  const double priority = w.priority.value_or(0);
  // A duration of 0 is allowed, a speed of 0 is not.
  if (!std::isfinite(w.duration) || w.duration < 0 || !std::isfinite(speed) || speed <= 0 ||
      !std::isfinite(priority)) {
    return refuse(Code::invalid_graph, "edge " + id + " numbers");
  }
  if (w.speed_input && !numbers.contains(*w.speed_input)) {
    return refuse(Code::invalid_graph, "edge " + id + " speedInput");
  }
  Edge e;
  for (const WireGroup* wg : form_groups(w)) {
    Group group;
    for (const WireCondition& wc : *wg) {
      if (wc.has_operator)
        return refuse(Code::unknown_condition_key, "edge " + id + ": operator, not op");
      Condition c;
      if (wc.op.kind == WireValue::Kind::text) {
        const auto op = parse_op(wc.op.text);
        if (!op) return refuse(Code::unknown_operator, "edge " + id + ": " + wc.op.text);
        c.op = *op;
      } else if (wc.op.kind != WireValue::Kind::absent) {
        return refuse(Code::unknown_operator, "edge " + id + ": op is not a string");
      }
      // Booleans become 1 and 0, so the engine keeps a single numeric value per condition.
      if (wc.value.kind == WireValue::Kind::boolean) {
        c.value = wc.value.boolean ? 1 : 0;
      } else if (wc.value.kind == WireValue::Kind::number) {
        c.value = wc.value.number;
      } else if (wc.value.kind != WireValue::Kind::absent) {
        return refuse(Code::invalid_graph,
                      "edge " + id + ": a condition value is not a boolean or a number");
      }
      // The name need not be a declared input: nothing here refuses one that the inputs list
      // lacks.
      c.input = m.intern(wc.input);
      group.push_back(c);
      e.names.push_back(c.input);
    }
    e.groups.push_back(std::move(group));
  }
  // unique drops only neighbouring repeats, so the names must be sorted first. Keeping each name
  // once also stops derive_lists from entering a loop twice under the same name.
  std::ranges::sort(e.names);
  const auto [first, last] = std::ranges::unique(e.names);
  e.names.erase(first, last);
  e.source = any_state ? no_node : source->second;
  e.target = target->second;
  if (w.speed_input) e.speed_input = m.intern(*w.speed_input);
  e.duration = w.duration;
  e.speed = speed;
  e.priority = priority == 0 ? 0 : priority;  // -0 sorts as 0
  e.is_loop = w.is_loop;
  e.has_clip = w.has_clip;
  e.sound = w.sound;
  e.length = clip_length_ms(e.duration, e.speed);
  e.id = std::move(w.id);
  return e;
}

// The lists stepping reads, so that it never searches the whole graph.
void derive_lists(Engine::Impl& m) {
  // Interned once before the loop, so that conditions are compared by id and not by text.
  const NameId node_time = m.intern("node::nodeTime");
  const NameId loop_count = m.intern("node::loopCount");
  for (std::size_t i = 0; i < m.edges.size(); ++i) {
    const Edge& e = m.edges[i];
    const int index = static_cast<int>(i);
    Node* from = e.source == no_node ? nullptr : &m.nodes[static_cast<std::size_t>(e.source)];
    for (const Group& group : e.groups) {
      for (const Condition& c : group) {
        // A condition on either of these names files its value with the node the edge leaves. For
        // an any-state edge there is no such node, so the value goes to the marks shared by the
        // whole graph.
        if (c.input == node_time) {
          add_change_points(from ? from->time_marks : m.any_state_time_marks, c.value);
        } else if (c.input == loop_count) {
          add_change_points(from ? from->count_marks : m.any_state_count_marks, c.value);
        }
      }
    }
    if (from == nullptr) {
      // An any-state edge without conditions gets into no list at all, so it never becomes a
      // candidate through them.
      if (!e.groups.empty()) m.any_state.push_back(index);
      continue;
    }
    // Takes in all edges of the node, including loops without a clip, which none of the lists
    // below hold.
    from->leaving.push_back(index);
    if (!e.is_loop) {
      from->transitions.push_back(index);
    } else if (e.has_clip) {
      from->loops.push_back(index);
      // Lets a change of one name lead straight to the loops whose conditions read it. Loops
      // without conditions read nothing and are left out.
      if (!e.groups.empty()) {
        for (const NameId n : e.names)
          m.names[n].loops_reading.push_back(index);
      }
    }
  }
  sort_by_priority(m.any_state, m.edges);
  settle_marks(m.any_state_time_marks);
  settle_marks(m.any_state_count_marks);
  for (Node& n : m.nodes) {
    // Sort before the loop below, because clip_transitions takes over the order of transitions.
    sort_by_priority(n.transitions, m.edges);
    for (const int t : n.transitions) {
      if (m.edges[static_cast<std::size_t>(t)].has_clip) n.clip_transitions.push_back(t);
    }
    // The default is the first loop without conditions in document order; priority plays no part,
    // as loops are not sorted.
    for (const int l : n.loops) {
      if (m.edges[static_cast<std::size_t>(l)].groups.empty()) {
        n.default_loop = l;
        break;
      }
    }
    // With conditional loops only, the first of them serves as default. A node with no loop that
    // has a clip keeps no_edge.
    if (n.default_loop == no_edge && !n.loops.empty()) n.default_loop = n.loops.front();
    settle_marks(n.time_marks);
    settle_marks(n.count_marks);
  }
}

}  // namespace

// A text that does not parse is refused as unreadable with the parser's own message; all further
// checks are shared with load_parsed_delivery.
std::expected<Engine, DeliveryError> load_delivery(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return refuse(Code::unreadable, std::move(doc.error().message));
  return load_parsed_delivery(*doc, text);
}

std::expected<Engine, DeliveryError> load_parsed_delivery(const json::Value& document,
                                                          std::string_view text) {
  const json::Value* doc = &document;
  if (!doc->is_object())
    return refuse(Code::unreadable, json::type_error(*doc, "an object").message);
  // Must come before the read below, which counts on runtimeGraph being there.
  if (auto e = check_versions(*doc, text)) return std::unexpected(std::move(*e));

  auto wire = read_graph(*doc->find("runtimeGraph"));
  if (!wire) return refuse(Code::unreadable, std::move(wire.error().message));
  WireGraph& g = *wire;

  // Built on the side and handed to an Engine at the very end, so a refusal at any step just drops
  // it and no half-filled engine gets out.
  auto impl = std::make_unique<Engine::Impl>();
  Engine::Impl& m = *impl;

  for (const std::string& id : g.nodes) {
    const int index = static_cast<int>(m.nodes.size());
    // emplace leaves the map alone when the id is already there, and its false result is how a
    // duplicate shows.
    if (!m.node_index.emplace(id, index).second)
      return refuse(Code::invalid_graph, "duplicate node " + id);
    m.nodes.emplace_back().id = id;
  }
  const auto initial = m.node_index.find(g.initial_node);
  if (initial == m.node_index.end())
    return refuse(Code::invalid_graph, "initialNode is not a node");
  m.initial_node = initial->second;

  // Collected ahead of the edges because speedInput is checked against it, while the inputs
  // themselves are entered later. The views point into g.inputs, which must not change while the
  // set is in use.
  std::unordered_set<std::string_view> number_inputs;
  for (const WireInput& in : g.inputs) {
    if (in.type == "number") number_inputs.insert(in.name);
  }

  m.edges.reserve(g.edges.size());
  for (WireEdge& w : g.edges) {
    auto e = edge_of(m, w, number_inputs);
    if (!e) return std::unexpected(std::move(e.error()));
    // The size before the push is the index the edge is about to get, and the id has to be read
    // before the edge is moved. The map must grow edge by edge, as edge_of looks for duplicates in
    // it.
    m.edge_index.emplace(e->id, static_cast<int>(m.edges.size()));
    m.edges.push_back(std::move(*e));
  }

  for (const WireInput& in : g.inputs) {
    Name& name = m.names[m.intern(in.name)];
    // A type other than number or trigger is taken as boolean, not refused. The default is kept as
    // written, even when its kind differs from the type.
    name.declared = in.type == "number"    ? InputType::number
                    : in.type == "trigger" ? InputType::trigger
                                           : InputType::boolean;
    name.default_value = in.default_value;
  }

  // Needs the full lists of nodes and edges, since it stores edge indexes and sorts by their
  // priorities.
  derive_lists(m);
  // One entry per edge here and one per node below, so both must be sized after the graph is
  // complete.
  m.failed.assign(m.edges.size(), false);
  m.variety_memory.assign(m.nodes.size(), no_edge);
  // Comes after the loop over the inputs, which is where their defaults are filled in.
  m.reset_inputs();
  return Engine(std::move(impl));
}

}  // namespace engine
