// handle() on a 50-node, 300-edge graph with conditions, any-state edges and
// routes; load_delivery() on a delivery of about 1 MB.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/engine.hpp"

namespace {

// Writes one edge as JSON by joining strings. Nothing is escaped, so ids must not hold quotes or
// backslashes, and extra must be empty or start with a comma. isLoop is worked out from the two
// ends because the loader refuses an edge where they disagree.
std::string edge(const std::string& id, const std::string& source, const std::string& target,
                 const std::string& extra) {
  return R"({"id":")" + id + R"(","source":")" + source + R"(","target":")" + target +
         R"(","isLoop":)" + (source == target ? "true" : "false") +
         R"(,"duration":1.5,"videos":{"av1":"https://cdn.example.com/)" + id +
         R"(.mp4","variants":{"512":{"av1":"https://cdn.example.com/512/)" + id + R"(.mp4"}}})" +
         extra + "}";
}

// `nodes` nodes; per node two loops (one conditional) and transitions to the
// next nodes on trigger, number and timer conditions; a few any-state edges.
std::string graph(int nodes, int transitions_per_node) {
  std::string n;
  std::string e;
  // Puts a comma before each edge but the first, so e can be pasted between the brackets of the
  // edges list as it is.
  const auto add = [&](const std::string& s) { e += (e.empty() ? "" : ",") + s; };
  for (int i = 0; i < nodes; ++i) {
    const std::string id = "n" + std::to_string(i);
    if (i) n += ",";
    n.append(R"({"id":")")
        .append(id)
        .append(R"(","transparentThumbnailUrl":"https://cdn.example.com/)")
        .append(id)
        .append(R"(.png"})");
    // The loop without conditions is the one the loader picks as the node's default loop.
    add(edge(id + "-idle", id, id,
             R"(,"sound":{"url":"https://cdn.example.com/purr.mp3","loop":true})"));
    add(edge(id + "-wave", id, id, R"(,"conditions":[{"input":"wave"}])"));
    for (int k = 1; k <= transitions_per_node; ++k) {
      // Targets wrap round: with 50 nodes, node 49 and k = 2 lead to n1. With 10 nodes and k = 10
      // the target is the node itself, which edge() then marks as a loop.
      const std::string to = "n" + std::to_string((i + k) % nodes);
      // k picks the kind of condition: 1 waits for a node time above 4000, 2 takes either of two
      // groups, 3 wants mood >= 3, and 4 starts over with a node time above 16000.
      const std::string conditions =
          k % 3 == 0
              ? R"(,"conditions":[{"input":"mood","op":">=","value":)" + std::to_string(k) + "}]"
          : k % 3 == 1
              ? R"(,"conditions":[{"input":"node::nodeTime","op":">","value":)" +
                    std::to_string(4000 * k) + "}]"
              : R"(,"conditionGroups":[[{"input":"go"},{"input":"behavior::rest"}],[{"input":"mood","op":"<","value":-1}]])";
      std::string edge_id = id + "-to-";
      edge_id.append(to).append("-").append(std::to_string(k));
      // Priorities follow k % 4, so four transitions get 1, 2, 3 and 0 and are tried in the order
      // k = 3, 2, 1, 4.
      add(edge(edge_id, id, to, conditions + R"(,"priority":)" + std::to_string(k % 4)));
    }
  }
  // Ten edges that may start from any node. Their targets step by five: n0 to n45 with 50 nodes,
  // but just n0 and n5 in turn with 10.
  for (int a = 0; a < 10; ++a) {
    add(R"({"id":"any-)" + std::to_string(a) + R"(","source":"*","target":"n)" +
        std::to_string(a * 5 % nodes) +
        R"(","isLoop":false,"duration":1,"videos":{"av1":"x"},"conditions":[{"input":"behavior::heldContact"},{"input":"action::spot","op":"==","value":)" +
        std::to_string(a) + "}]}");
  }
  return R"({"deliverySchemaVersion":1,"playerContract":1,"requires":["any-state"],"runtimeGraph":{"runtimeGraphSchemaVersion":1,"initialNode":"n0","nodes":[)" +
         n + R"(],"edges":[)" + e +
         R"(],"inputs":[{"name":"wave","type":"trigger","default":false},{"name":"mood","type":"number","default":0},{"name":"go","type":"trigger","default":false}]}})";
}

void Handle(benchmark::State& state) {
  const std::string text = graph(50, 4);  // 50 × (2 loops + 4) + 10 any-state = 310 edges
  auto loaded = engine::load_delivery(text);
  if (!loaded) {
    state.SkipWithError(loaded.error().message.c_str());
    return;
  }
  engine::Engine& e = *loaded;
  std::uint64_t now = 0;
  e.handle(engine::Start{}, now, 0);
  std::vector<engine::Command> commands;
  // A fixed round of 64 commands, so that runs can be compared. Mood goes through 0, 3, 1, 4, 2,
  // 0, 3, 1, which makes mood >= 3 both true and false, while mood < -1 is never met.
  for (int i = 0; i < 64; ++i) {
    switch (i % 8) {
      case 0:
        commands.emplace_back(engine::SetInput{"mood", static_cast<double>(i % 5), false});
        break;
      case 1:
        commands.emplace_back(engine::FireTrigger{i % 16 == 1 ? "wave" : "go", i % 24 == 1});
        break;
      case 2:
        commands.emplace_back(engine::SetInput{"spot", static_cast<double>(i % 10), false});
        break;
      case 3:
        commands.emplace_back(engine::SetInput{"heldContact", i % 32 == 3, true});
        break;
      case 4:
      case 5:
        commands.emplace_back(engine::Tick{});
        break;
      default:
        commands.emplace_back(engine::ClipEnded{"n0-idle"});
        break;
    }
  }
  std::size_t i = 0;
  std::size_t outputs = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // Time moves on 97 ms per command, so one round of 64 covers 6208 ms and the timers come due
    // as they would in use.
    now += 97;
    const engine::Command& c = commands[i++ % commands.size()];
    auto out = e.handle(c, now, 0);
    // Counts the outputs of the listed commands; those of the extra Tick below are left out of the
    // counter.
    outputs += out.size();
    // The clip on screen ends when it should, as the player would report it.
    if (const auto clip = e.next_timer(); clip && *clip <= now + 97)
      e.handle(engine::Tick{}, *clip, 0);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["outputs/command"] =
      benchmark::Counter(static_cast<double>(outputs) / static_cast<double>(state.iterations()));
}
BENCHMARK(Handle);

void LoadDelivery(benchmark::State& state) {
  // The argument is the number of nodes. With 10 transitions and two loops per node, 270 nodes
  // make 270 × 12 + 10 = 3250 edges. The text is built outside the timed loop.
  const std::string text = graph(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    auto loaded = engine::load_delivery(text);
    if (!loaded) state.SkipWithError(loaded.error().message.c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LoadDelivery)->Arg(10)->Arg(40)->Arg(270)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
