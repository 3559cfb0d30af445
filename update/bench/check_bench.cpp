// The memory and time of one whole update check of a large installer over
// loopback: the feed, the download to disk, the signature and the version
// record. Prints one JSON line: the resident memory before the check, its
// peak during it (all of it, and the private part alone, sampled), and the
// seconds of the check and of the installer check alone.
//
//   update_check_bench [--mib 200] [--folder DIR]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "canvas_server.hpp"
#include "installer_image.hpp"
#include "net/http.hpp"
#include "temp_dir.hpp"
#include "update/check.hpp"
#include "update/installer.hpp"
#include "update/signature.hpp"

namespace {

// A field of /proc/self/status, in kB.
long status_kb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 200;
  std::filesystem::path folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--mib") mib = static_cast<std::size_t>(std::atol(argv[i + 1]));
    if (name == "--folder") folder = argv[i + 1];
  }
  pondel_test::TempDir work;
  if (folder.empty()) folder = work.path();
  const auto served = folder / "served";
  std::filesystem::create_directories(served);

  // The installer, written in pieces: never whole in this process's heap.
  {
    std::ofstream out(served / "Tovi-0.2.3.exe", std::ios::binary);
    const std::string head = pondel_test::installer_image_of("0.2.3", 0);
    out << head;
    std::string chunk(std::size_t{1} << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<char>(i * 131);
    // The head and the first piece make one MiB; whole MiBs follow.
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size() - head.size()));
    for (std::size_t i = 1; i < mib; ++i)
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const update::Seed seed = update::new_seed();
  const update::PublicKey key = update::public_key_of(seed);
  std::string signature;
  std::uint64_t length = 0;
  {
    const auto held = platform::HeldFile::open(served / "Tovi-0.2.3.exe");
    const auto bytes = held ? held->bytes() : std::unexpected(std::string("cannot open"));
    if (!bytes) {
      std::cerr << "cannot map the installer: " << bytes.error() << '\n';
      return 1;
    }
    signature = update::to_base64(update::sign(*bytes, seed));
    length = bytes->size();
  }
  const pondel_test::CanvasServer server(served, {});
  if (!server.running()) {
    std::cerr << "the canvas server did not start\n";
    return 1;
  }
  pondel_test::write(served / "appcast.xml",
                     R"(<rss version="2.0"><channel><item><sparkle:version>0.2.3</sparkle:version>)"
                     R"(<enclosure url=")" +
                         server.media("Tovi-0.2.3.exe") + R"(" length=")" + std::to_string(length) +
                         R"(" sparkle:edSignature=")" + signature +
                         R"("/></item></channel></rss>)");

  const net::HttpClient http;
  update::CheckSettings settings;
  settings.feed_url = server.media("appcast.xml");
  settings.public_key = key;
  settings.running = *update::parse_version("0.2.2");
  settings.download_folder = folder / "updates";

  // The peak from here on: writing 5 to clear_refs resets VmHWM.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before_kb = status_kb("VmRSS");
  std::atomic<bool> done{false};
  std::atomic<long> peak_anon_kb{status_kb("RssAnon")};
  std::thread sampler([&] {
    while (!done.load()) {
      peak_anon_kb.store(std::max(peak_anon_kb.load(), status_kb("RssAnon")));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const update::CheckResult result =
      update::check_for_update(http, settings, [](std::string_view) {});
  const double check_seconds = seconds_since(start);
  done.store(true);
  sampler.join();
  const long peak_kb = status_kb("VmHWM");
  if (!result) {
    std::cerr << "the check failed: " << result.error() << '\n';
    return 1;
  }
  const std::optional<update::ReadyUpdate>& offered = *result;
  if (!offered.has_value()) {
    std::cerr << "the check found nothing newer\n";
    return 1;
  }
  const update::ReadyUpdate& ready = offered.value();
  const auto verify_start = std::chrono::steady_clock::now();
  const auto checked = update::check_installer_file(
      ready.installer,
      {signature, key, ready.version, settings.running, update::build_max_update_bytes()});
  const double verify_seconds = seconds_since(verify_start);
  if (!checked) {
    std::cerr << "the second check failed: " << checked.error() << '\n';
    return 1;
  }
  std::printf(
      "{\"mib\": %zu, \"rss_before_kb\": %ld, \"peak_rss_kb\": %ld, \"peak_above_kb\": %ld, "
      "\"rss_anon_after_kb\": %ld, \"peak_rss_anon_kb\": %ld, \"check_s\": %.3f, "
      "\"installer_check_s\": %.3f}\n",
      mib, before_kb, peak_kb, peak_kb - before_kb, status_kb("RssAnon"), peak_anon_kb.load(),
      check_seconds, verify_seconds);
  return 0;
}
