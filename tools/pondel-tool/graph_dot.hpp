// The runtime graph of a delivery as Graphviz DOT, as `pondel-tool graph`
// prints it: the nodes (the initial one drawn as a double circle), one star
// node from which the any-state edges leave, and every loop and transition
// labelled with its clip (the edge id), its priority when not 0 and its
// conditions, the groups joined by "or".
#pragma once

#include <string>

#include "base/json.hpp"

namespace tool {

struct DotOptions {
  // Each node and edge carries an `id` attribute, "node-N" and "edge-N" with
  // N its place in the document's list, so a drawing can be looked up.
  bool element_ids = false;
};

// `document` is a delivery the engine loaded.
std::string graph_dot(const json::Value& document, DotOptions options = {});

}  // namespace tool
