// pondel-tool graph FILE
// Loads a delivery as `check` does and prints its runtime graph as Graphviz
// DOT: the nodes (the initial one drawn as a double circle), one star node
// from which the any-state edges leave, and every loop and transition
// labelled with its clip (the edge id), its priority when not 0 and its
// conditions, the groups joined by "or". A refused delivery prints the
// refusal as `check` does and exits 1.
#include <iostream>
#include <string>

#include "args.hpp"
#include "base/json.hpp"
#include "command.hpp"
#include "engine/engine.hpp"
#include "graph_dot.hpp"
#include "io.hpp"
#include "platform/console.hpp"

namespace tool {

int run_graph(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {});
  if (!parsed || parsed->operands.size() != 1) {
    std::cerr << "graph: expected one FILE\n";
    return exit_usage;
  }
  platform::set_stdout_binary();
  const std::string& path = parsed->operands[0];
  const auto text = read_file(path);
  if (!text) {
    std::cerr << "graph: cannot read " << path << ": " << text.error() << '\n';
    return exit_usage;
  }
  if (auto loaded = engine::load_delivery(*text); !loaded) {
    std::cout << engine::code_name(loaded.error().code) << ": " << loaded.error().message << '\n';
    return exit_refused;
  }
  // The engine took it, so the document is sound JSON with a graph.
  const auto document = json::parse(*text);
  if (!document) return exit_refused;
  std::cout << graph_dot(*document);
  return exit_ok;
}

}  // namespace tool
