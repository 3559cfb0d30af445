/*
 * Turns a delivery's `runtimeGraph` into Graphviz DOT text: the nodes, a star node if an edge
 * needs it, then the edges, in document order. graph_dot writes these lines and takes each edge's
 * text from label_of, which puts id, priority and the joined condition groups on lines of their
 * own. The JSON is read without error reports, and the graph, its nodes and its edges are used
 * without a test for their presence, so the caller must have had the engine accept the document
 * first.
 */
#include "graph_dot.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace tool {
namespace {

// Quotes and backslashes are escaped, and a real newline becomes \n, which DOT shows as a line
// break. That is why label_of can join its parts with plain newlines.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + '"';
}

// Gives the shortest text that reads back as the same double: 2.0 becomes "2" and 0.5 becomes
// "0.5". No double needs all 32 characters.
std::string number_text(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("?");
}

std::string text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// "wave" for a test against true, else "input op value".
std::string condition_text(const json::Value& c) {
  std::string input = text_at(c, "input");
  const json::Value* op_value = c.find("op");
  const std::string op =
      op_value != nullptr && op_value->is_string() ? op_value->as_string() : "==";
  const json::Value* value = c.find("value");
  // A missing or null value stands for true, so with op "!=" the text is "input != true".
  if (value == nullptr || value->is_null()) return op == "==" ? input : input + " " + op + " true";
  if (value->is_bool()) {
    if (value->as_bool() && op == "==") return input;
    return input + " " + op + " " + (value->as_bool() ? "true" : "false");
  }
  return input + " " + op + " " + number_text(value->as_number());
}

// The edge's groups as the engine forms them: the non-empty ones of a
// non-empty conditionGroups, else a non-empty conditions as one group.
std::vector<std::vector<std::string>> groups_of(const json::Value& edge) {
  std::vector<std::vector<std::string>> groups;
  const auto group_of = [](const json::Value& list) {
    std::vector<std::string> g;
    for (const json::Value& c : list.items())
      g.push_back(condition_text(c));
    return g;
  };
  const json::Value* many = edge.find("conditionGroups");
  // A non-empty conditionGroups wins even when all its groups are empty: [[]] returns no groups,
  // and `conditions` is not looked at.
  if (many != nullptr && many->is_array() && !many->items().empty()) {
    for (const json::Value& g : many->items()) {
      if (g.is_array() && !g.items().empty()) groups.push_back(group_of(g));
    }
    return groups;
  }
  const json::Value* one = edge.find("conditions");
  if (one != nullptr && one->is_array() && !one->items().empty()) groups.push_back(group_of(*one));
  return groups;
}

std::string conditions_text(const std::vector<std::vector<std::string>>& groups) {
  std::string out;
  for (const std::vector<std::string>& g : groups) {
    if (!out.empty()) out += " or ";
    std::string all;
    for (const std::string& c : g)
      all += (all.empty() ? "" : " and ") + c;
    // Brackets appear just where "and" meets "or": [[a, b], [c]] gives "(a and b) or c", while
    // [[a, b]] alone gives "a and b".
    out += groups.size() > 1 && g.size() > 1 ? "(" + all + ")" : all;
  }
  return out;
}

std::string label_of(const json::Value& edge) {
  std::string label = text_at(edge, "id");
  const json::Value* priority = edge.find("priority");
  if (priority != nullptr && priority->is_number() && priority->as_number() != 0.0) {
    label += "\npriority " + number_text(priority->as_number());
  }
  const std::string conditions = conditions_text(groups_of(edge));
  if (!conditions.empty()) label += "\n" + conditions;
  return label;
}

}  // namespace

std::string graph_dot(const json::Value& document, DotOptions options) {
  const json::Value* graph = document.find("runtimeGraph");
  const std::string initial = text_at(*graph, "initialNode");
  const json::Value* nodes = graph->find("nodes");
  const json::Value* edges = graph->find("edges");
  // The ids follow positions in the arrays, such as node-0 or edge-2, so reordering the document
  // changes them. The count starts again at 0 for the edges.
  const auto id_of = [&](std::string_view kind, std::size_t index) {
    if (!options.element_ids) return std::string();
    return ", id=" + quoted(std::string(kind) + "-" + std::to_string(index));
  };

  std::string out = "digraph delivery {\n";
  std::size_t index = 0;
  for (const json::Value& node : nodes->items()) {
    const std::string id = text_at(node, "id");
    out += "  " + quoted(id) + (id == initial ? " [shape=doublecircle" : " [shape=circle") +
           id_of("node", index++) + "];\n";
  }
  // DOT would create the "*" node from an edge that names it, but without the star shape, so it is
  // declared before the edges.
  bool star = false;
  for (const json::Value& edge : edges->items())
    star = star || text_at(edge, "source") == "*";
  if (star) out += "  \"*\" [shape=star, label=\"*\"];\n";
  index = 0;
  for (const json::Value& edge : edges->items()) {
    out += "  " + quoted(text_at(edge, "source")) + " -> " + quoted(text_at(edge, "target")) +
           " [label=" + quoted(label_of(edge)) + id_of("edge", index++) + "];\n";
  }
  return out + "}\n";
}

}  // namespace tool
