// Keeping a release from the loopback canvas server, and what it costs apart
// from the transfer. Prints one line per measurement:
//
//   player_keep_bench [--files N] [--size BYTES] [--rounds R] [--store DIR]
//                     [-- SERVER SWITCHES...]
//
//   transfer   the files through the shared client into a sink that drops
//              them, one after the other (what the client alone costs)
//   keep       keep_release of the whole release into an empty store
//   keep+load  the same while the two loader threads resolve every file too,
//              all on one shared client (the player's start-up)
//
// Each figure is the median of R rounds (best in brackets), in MB/s of media
// bytes (1 MB = 10^6 bytes). The store goes under DIR (default: the system's
// temporary folder); files are flushed to disk as the player does, so a disk
// folder adds its fsync time to the keep figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "../tests/canvas_server.hpp"
#include "../tests/temp_dir.hpp"
#include "player/fetch.hpp"
#include "player/kept.hpp"
#include "player/loader.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int files = 40;
  std::size_t size = 100'000;
  int rounds = 20;
  fs::path store;
  std::vector<std::string> server_switches;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      o.server_switches.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--files") {
      o.files = std::clamp(std::atoi(value.c_str()), 1, 10'000);
    } else if (arg == "--size") {
      o.size = static_cast<std::size_t>(std::clamp(std::atol(value.c_str()), 1L, 100'000'000L));
    } else if (arg == "--rounds") {
      o.rounds = std::clamp(std::atoi(value.c_str()), 1, 1000);
    } else if (arg == "--store") {
      o.store = value;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

class DropSink final : public net::HttpSink {
 public:
  bool on_head(const net::HttpHead& head) override { return head.status == 200; }
  bool on_body(std::span<const std::byte> bytes) override {
    count += bytes.size();
    return true;
  }
  std::size_t count = 0;
};

struct Figures {
  std::vector<double> seconds;
  void add(Clock::duration d) { seconds.push_back(std::chrono::duration<double>(d).count()); }
  void print(const char* what, double bytes) {
    std::ranges::sort(seconds);
    const double median = seconds[seconds.size() / 2];
    (void)std::printf("%-10s %8.1f MB/s  (best %8.1f)  median %7.2f ms\n", what,
                      bytes / median / 1e6, bytes / seconds.front() / 1e6, median * 1e3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    (void)std::fprintf(stderr,
                       "usage: player_keep_bench [--files N] [--size BYTES] [--rounds R] "
                       "[--store DIR] [-- SERVER SWITCHES...]\n");
    return 2;
  }
  const Options& o = *options;
  pondel_test::TempDir work;
  const fs::path character = work.path() / "character";
  fs::create_directories(character / "clips");
  std::string edges;
  std::string bytes(o.size, '\0');
  for (int i = 0; i < o.files; ++i) {
    for (std::size_t b = 0; b < bytes.size(); ++b)
      bytes[b] = static_cast<char>((b * 131 + static_cast<std::size_t>(i) * 7) >> 3);
    const std::string name = "clips/e" + std::to_string(i) + ".mp4";
    pondel_test::write(character / name, bytes);
    edges += std::string(i == 0 ? "" : ",") + R"({"id":"e)" + std::to_string(i) +
             R"(","source":"idle","target":"idle","isLoop":true,"duration":1,"videos":{"av1":")" +
             name + R"("}})";
  }
  pondel_test::write(character / "delivery.json",
                     R"({"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1,)"
                     R"("initialNode":"idle","nodes":[{"id":"idle"}],"edges":[)" +
                         edges + "]}}");
  pondel_test::CanvasServer server(character, o.server_switches);
  if (!server.running()) {
    (void)std::fprintf(stderr, "the canvas server did not start\n");
    return 1;
  }

  auto http = std::make_shared<const net::HttpClient>();
  const std::string url = server.base() + "/v1/canvases/c1/delivery";
  const auto result =
      player::check_release({url, "test-key", "0123456789abcdef", "windows"}, *http);
  const auto* release = std::get_if<player::CanvasSuccess>(&result);
  if (release == nullptr) {
    (void)std::fprintf(stderr, "release check: %s\n",
                       std::get<player::CanvasFailure>(result).text.c_str());
    return 1;
  }
  const auto delivery = json::parse(release->delivery_text);
  const auto urls = player::delivery_files(*delivery);
  const double total = static_cast<double>(o.size) * o.files;
  (void)std::printf("%d files of %zu bytes, %d rounds, server %s\n", o.files, o.size, o.rounds,
                    o.server_switches.empty() ? "as the tests run it" : "with switches");

  Figures transfer;
  for (int r = 0; r < o.rounds; ++r) {
    const auto start = Clock::now();
    for (const std::string& u : *urls) {
      DropSink sink;
      net::HttpRequest request;
      request.url = u;
      const auto outcome = http->get(request, sink);
      if (outcome.error || sink.count != o.size) {
        (void)std::fprintf(stderr, "transfer of %s failed\n", u.c_str());
        return 1;
      }
    }
    transfer.add(Clock::now() - start);
  }
  transfer.print("transfer", total);

  const fs::path store_root = o.store.empty() ? work.path() : o.store;
  for (const bool with_loaders : {false, true}) {
    Figures keep;
    for (int r = 0; r < o.rounds; ++r) {
      const fs::path canvas = store_root / ("bench-canvas-" + platform::random_hex16());
      auto store = std::make_shared<player::KeptStore>(canvas, http);
      auto requests = base::Channel<player::LoaderRequest>::make();
      auto replies = base::Channel<player::LoaderReply<int>>::make();
      const auto start = Clock::now();
      player::FileLoader loader;
      if (with_loaders) {
        loader = player::start_file_loader<int>(
            requests, replies, store,
            [](const fs::path&) -> std::expected<int, player::ContentError> { return 0; }, {});
        // From the other end, so that they meet the keep thread halfway.
        std::uint64_t id = 0;
        for (const std::string& u : std::views::reverse(*urls))
          requests->send({player::LoaderKind::Resolve, ++id, u});
      }
      std::expected<player::KeptRelease, player::ContentError> kept;
      std::thread keeper([&] {
        kept = player::keep_release(*store, release->delivery_text, release->release_id, 1);
      });
      keeper.join();
      loader.stop();
      keep.add(Clock::now() - start);
      if (!kept) {
        (void)std::fprintf(stderr, "keep_release: %s\n", kept.error().text.c_str());
        return 1;
      }
      while (auto reply = replies->try_receive()) {
        if (reply->error) {
          (void)std::fprintf(stderr, "loader: %s\n", reply->error->text.c_str());
          return 1;
        }
      }
      std::error_code ec;
      fs::remove_all(canvas, ec);
    }
    keep.print(with_loaders ? "keep+load" : "keep", total);
  }
  return 0;
}
