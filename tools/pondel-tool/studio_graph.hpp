// A graph in DOT drawn as SVG by Graphviz's library (the dot layout).
//
// Threads: Graphviz keeps global state; call from one thread only.
#pragma once

#include <expected>
#include <string>

namespace tool::studio {

// The SVG document, or why it could not be drawn.
std::expected<std::string, std::string> graph_svg(const std::string& dot);

}  // namespace tool::studio
