// The composer alone on a clip's decoded pictures (decoded once up front),
// one picture per iteration, cycling through the clip; CPU time is the figure.
//   media_compose_bench [--benchmark_filter=...]
#include <string>

#include <benchmark/benchmark.h>

#include "clip_pictures.hpp"

namespace {

void Compose(benchmark::State& state, const std::string& clip, std::uint32_t out_w,
             std::uint32_t out_h) {
  const auto pictures =
      media::bench::decode_clip_pictures(std::string(MEDIA_TEST_DATA) + "/" + clip);
  // Also empty when decoding fails partway, since decode_clip_pictures drops what it had; stopping
  // here also keeps the modulo below from dividing by zero.
  if (pictures.empty()) {
    state.SkipWithError("cannot decode the clip");
    return;
  }
  // The views point into the plane buffers of `pictures`, which must stay alive and unchanged
  // while they are used.
  std::vector<media::PictureView> views;
  views.reserve(pictures.size());
  for (const auto& p : pictures)
    views.push_back(p.view());
  // Kept across iterations, so filters are rebuilt only when a picture's geometry changes, not for
  // every picture timed.
  media::ComposerState composer;
  media::FrameBuffer frame{{}, out_w, out_h};
  std::size_t next = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    media::compose_picture(composer, views[next], frame);
    benchmark::DoNotOptimize(frame.pixels.data());
    benchmark::ClobberMemory();
    // Wraps at the end: with 3 pictures the indices run 0, 1, 2, 0.
    next = (next + 1) % views.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Compose, clip512x1024_to_400x400, "clip-512x1024.mp4", 400, 400)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Compose, clip200x400_to_200x200, "clip-200x400-sound.mp4", 200, 200)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
// A 512x1024 stacked picture has a 512x512 colour half, so this size needs no scaling, while
// 400x400 shrinks it by 1.28.
BENCHMARK_CAPTURE(Compose, clip512x1024_to_512x512, "clip-512x1024.mp4", 512, 512)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Compose, clip200x400_to_333x517, "clip-200x400-sound.mp4", 333, 517)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
