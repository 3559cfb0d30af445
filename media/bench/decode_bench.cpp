// CPU cost per frame of a clip decoded and composed as the player does it
// (through the decoding thread), or decoded only, with the same dav1d setup.
//   media_decode_bench CLIP WxH THREADS [--decode-only]
// Prints one JSON object: frames, cpu_ms, cpu_ms_per_frame, wall_ms.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include <dav1d/dav1d.h>

#include "media/decode.hpp"
#include "media/mp4.hpp"
#include "media/still.hpp"

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::uint64_t compose_run(const std::string& clip, std::uint32_t w, std::uint32_t h, int threads) {
  auto shared = std::make_shared<media::DecodeShared>();
  media::DecodeThread t = media::start_clip_decoding(clip, shared, w, h, {threads});
  std::uint64_t frames = 0;
  for (;;) {
    std::unique_lock lk(shared->lock);
    shared->changed.wait(lk,
                         [&] { return !shared->ready.empty() || shared->ended || shared->failed; });
    if (shared->ready.empty()) break;
    shared->free.push_back(shared->ready.pop_front().frame);
    ++frames;
    lk.unlock();
    shared->changed.notify_all();
  }
  return frames;
}

void no_release(const std::uint8_t*, void*) {}

std::uint64_t decode_run(const std::string& clip, int threads) {
  auto bytes = media::read_whole_file(clip);
  if (!bytes) return 0;
  auto movie = media::parse_mp4(*bytes);
  if (!movie || movie->tracks.empty()) return 0;
  const media::Mp4Track* video = nullptr;
  for (const auto& tr : movie->tracks) {
    if (tr.kind == media::TrackKind::Video) video = &tr;
  }
  if (video == nullptr) return 0;
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.n_threads = threads;
  Dav1dContext* c = nullptr;
  if (dav1d_open(&c, &s) < 0) return 0;
  std::uint64_t frames = 0;
  std::size_t next = 0;
  Dav1dData data{};
  int empty_gets = 0;
  while (empty_gets < 2) {
    if (data.data == nullptr && next < video->samples.size()) {
      const auto& smp = video->samples[next++];
      dav1d_data_wrap(&data, bytes->data() + smp.offset, smp.size, no_release, nullptr);
    }
    if (data.data != nullptr) {
      empty_gets = 0;
      const int r = dav1d_send_data(c, &data);
      if (r < 0 && r != DAV1D_ERR(EAGAIN)) break;
    }
    Dav1dPicture p{};
    const int r = dav1d_get_picture(c, &p);
    if (r == 0) {
      ++frames;
      dav1d_picture_unref(&p);
    } else if (r != DAV1D_ERR(EAGAIN)) {
      break;
    } else if (data.data == nullptr && next == video->samples.size()) {
      ++empty_gets;
    }
  }
  dav1d_data_unref(&data);
  dav1d_close(&c);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: media_decode_bench CLIP WxH THREADS [--decode-only]\n";
    return 2;
  }
  const std::string clip = argv[1];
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
