// Small builders for delivery documents, and outputs written as short text so
// that whole output lists compare readably.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.hpp"

namespace test {

// {"id": ..., "source": ..., "target": ..., "isLoop": ..., "duration": 1,
//  "videos": {"av1": ...}, <extra>}; `extra` is more members, comma-led, and
// may give its own duration.
inline std::string edge(std::string_view id, std::string_view source, std::string_view target,
                        std::string_view extra = "", bool clip = true) {
  // isLoop follows from the two node names. Ids go in unescaped, so they must not contain quotes
  // or backslashes.
  std::string s = R"({"id":")" + std::string(id) + R"(","source":")" + std::string(source) +
                  R"(","target":")" + std::string(target) + R"(","isLoop":)" +
                  (source == target ? "true" : "false");
  // Added only if `extra` has none, so that the object does not get the same key twice.
  if (extra.find(R"("duration")") == std::string_view::npos) s += R"(,"duration":1)";
  if (clip) s += R"(,"videos":{"av1":")" + std::string(id) + R"(.mp4"})";
  return s + std::string(extra) + "}";
}

inline std::string loop(std::string_view id, std::string_view node, std::string_view extra = "") {
  return edge(id, node, node, extra);
}

// A condition group list with one group: `conditions` members.
inline std::string when(std::string_view conditions) {
  // Starts with a comma so that it can be passed as `extra` or joined to other members;
  // `conditions` must be complete objects, separated by commas.
  return R"(,"conditions":[)" + std::string(conditions) + "]";
}

// One condition group that holds while `input` is true.
inline std::string cond(std::string_view input) {
  // For "wave" this gives ,"conditions":[{"input":"wave"}].
  return when(R"({"input":")" + std::string(input) + R"("})");
}

// The items must already be JSON; an empty list gives "[]".
inline std::string join(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    s += (i ? "," : "") + items[i];
  return s + "]";
}

// Without `initial` the first node is the initial one, so `nodes` must then have at least one
// entry.
inline std::string delivery(const std::vector<std::string>& nodes,
                            const std::vector<std::string>& edges, std::string_view inputs = "[]",
                            std::string_view initial = "") {
  std::vector<std::string> node_objects;
  node_objects.reserve(nodes.size());
  for (const std::string& n : nodes)
    node_objects.push_back(R"({"id":")" + n + R"("})");
  return R"({"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1,"initialNode":")" +
         std::string(initial.empty() ? std::string_view(nodes.front()) : initial) +
         R"(","nodes":)" + join(node_objects) + R"(,"edges":)" + join(edges) + R"(,"inputs":)" +
         std::string(inputs) + "}}";
}

// The variety tests cut clip names out of the PlayClip text by position, so a change to its prefix
// or spacing breaks them as well as the compared lists. A dash stands for an absent value.
inline std::string describe(const engine::Output& o) {
  std::ostringstream s;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, engine::PlayClip>) {
          s << "PlayClip " << v.name << ' ' << v.speed << (v.moves ? " moves" : " stays");
        } else if constexpr (std::is_same_v<T, engine::ShowStill>) {
          s << "ShowStill " << v.node.value_or("-");
        } else if constexpr (std::is_same_v<T, engine::Preload>) {
          s << "Preload " << v.name;
        } else if constexpr (std::is_same_v<T, engine::PlaySound>) {
          s << "PlaySound " << v.name;
        } else if constexpr (std::is_same_v<T, engine::StopSounds>) {
          s << (v.loops_only ? "StopSounds loops" : "StopSounds all");
        } else if constexpr (std::is_same_v<T, engine::PoseSet>) {
          s << "PoseSet " << v.name;
        } else if constexpr (std::is_same_v<T, engine::ClipInterrupted>) {
          s << "ClipInterrupted " << v.name;
        } else if constexpr (std::is_same_v<T, engine::TriggerDone>) {
          s << "TriggerDone " << v.name << (v.used ? " used" : " unused");
        } else {
          // Takes whatever type is left, so a new kind of output without `code` and `detail` fails
          // to compile here until it gets its own branch.
          s << "Error " << engine::code_name(v.code) << ' ' << v.detail.value_or("-");
        }
      },
      o);
  return s.str();
}

using Lines = std::vector<std::string>;

// An engine with the outputs of each call as text.
class Driver {
 public:
  explicit Driver(const std::string& text) : engine_(load(text)) {}

  // The default token 0 matches the tests that send ClipStarted with token 0; a test of stale
  // events passes its own.
  Lines operator()(const engine::Command& c, std::uint64_t at, std::uint64_t token = 0) {
    Lines lines;
    for (const engine::Output& o : engine_.handle(c, at, token))
      lines.push_back(describe(o));
    return lines;
  }
  // The live engine, for marking clips, seeding and reading timers without sending a command.
  engine::Engine& engine() { return engine_; }

 private:
  // Static because it runs while engine_ is still being initialized.
  static engine::Engine load(const std::string& text) {
    auto e = engine::load_delivery(text);
    if (!e) {
      ADD_FAILURE() << engine::code_name(e.error().code) << ": " << e.error().message;
      // ADD_FAILURE only records the message, and there is no engine to return, so the whole test
      // program stops.
      std::abort();
    }
    return std::move(*e);
  }
  engine::Engine engine_;
};

}  // namespace test
