// CPU cost per frame of a clip decoded and composed as the player does it
// (through the decoding thread), or decoded only, with the same dav1d setup.
//   media_decode_bench CLIP WxH THREADS [--decode-only]
// Prints one JSON object: frames, cpu_ms, cpu_ms_per_frame, wall_ms.
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <dav1d/dav1d.h>

#include "base/utf8_path.hpp"
#include "clip_pictures.hpp"
#include "media/decode.hpp"

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::uint64_t compose_run(const std::filesystem::path& clip, std::uint32_t w, std::uint32_t h,
                          int threads) {
  media::DecodeOptions options;
  options.threads = threads;
  media::ClipDecoder decoder = media::start_clip_decoding(clip, w, h, options);
  std::uint64_t frames = 0;
  for (;;) {
    std::optional<media::ReadyFrame> f = decoder.wait_frame(std::chrono::minutes(1));
    if (!f) break;
    decoder.give_back(std::move(f->frame));
    ++frames;
  }
  return frames;
}

// The dav1d-only run: what the command line's pure decode does.
std::uint64_t decode_run(const std::filesystem::path& clip, int threads) {
  std::uint64_t frames = 0;
  media::bench::for_each_clip_picture(clip, threads, [&](const Dav1dPicture&) {
    ++frames;
    return true;
  });
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: media_decode_bench CLIP WxH THREADS [--decode-only]\n";
    return 2;
  }
  const std::filesystem::path clip = base::path_from_utf8(argv[1]);
  const std::string_view size = argv[2];
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  const auto x = size.find('x');
  std::from_chars(size.data(), size.data() + x, w);
  std::from_chars(size.data() + x + 1, size.data() + size.size(), h);
  const int threads = std::stoi(argv[3]);
  const bool decode_only = argc > 4 && std::string_view(argv[4]) == "--decode-only";

  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = cpu_ms();
  const std::uint64_t frames =
      decode_only ? decode_run(clip, threads) : compose_run(clip, w, h, threads);
  const double cpu = cpu_ms() - cpu0;
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  std::cout << R"({"mode": ")" << (decode_only ? "decode" : "decode+compose") << R"(", "frames": )"
            << frames << R"(, "cpu_ms": )" << cpu << R"(, "cpu_ms_per_frame": )"
            << (frames ? cpu / static_cast<double>(frames) : 0) << R"(, "wall_ms": )" << wall
            << "}\n";
  return frames > 0 ? 0 : 1;
}
