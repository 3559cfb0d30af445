#include "studio_graph.hpp"

#include <memory>

#include <gvc.h>

namespace tool::studio {

namespace {

// One context for the process: the text layout of Graphviz 2.42 keeps a
// font cache that a second context finds freed.
GVC_t* graphviz() {
  static GVC_t* const context = [] {
    // Only errors reach standard error, not the layout's warnings.
    agseterr(AGERR);
    return gvContext();
  }();
  return context;
}

}  // namespace

std::expected<std::string, std::string> graph_svg(const std::string& dot) {
  GVC_t* const context = graphviz();
  if (context == nullptr) return std::unexpected("Graphviz did not start");
  const std::unique_ptr<Agraph_t, decltype(&agclose)> graph(agmemread(dot.c_str()), &agclose);
  if (!graph) return std::unexpected("Graphviz cannot read the graph");
  // Left to right, a node's loops stack above it rather than run into each
  // other's labels beside it.
  // (Graphviz 2.42 takes the texts as char*, and does not change them.)
  std::string rankdir = "rankdir";
  std::string left_to_right = "LR";
  std::string fontsize = "fontsize";
  std::string size = "11";
  agattr(graph.get(), AGRAPH, rankdir.data(), left_to_right.data());
  agattr(graph.get(), AGEDGE, fontsize.data(), size.data());
  if (gvLayout(context, graph.get(), "dot") != 0) {
    return std::unexpected("Graphviz cannot lay the graph out");
  }
  char* data = nullptr;
  unsigned int length = 0;
  const int rendered = gvRenderData(context, graph.get(), "svg", &data, &length);
  std::string svg = rendered == 0 && data != nullptr ? std::string(data, length) : std::string();
  gvFreeRenderData(data);
  gvFreeLayout(context, graph.get());
  if (svg.empty()) return std::unexpected("Graphviz cannot draw SVG");
  return svg;
}

}  // namespace tool::studio
