// The audio callback's cost (16 stereo voices into a 10 ms stereo buffer at
// 48 kHz) and decode_clip_sound of an AAC clip track.
//   media_sound_bench [benchmark flags] [CLIP.mp4]
// Without CLIP the decoding benchmark reports an error and is skipped. The mixer benchmark fails
// when a render allocates (the "allocs" counter is every allocation while timed).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/counting_allocator.hpp"
#include "media/mixer.hpp"
#include "media/mp4.hpp"
#include "media/sound.hpp"
#include "platform/files.hpp"

namespace {

struct BenchClock : media::StreamClock {
  std::uint64_t now = 0;
  std::uint64_t now_ns() const override { return now; }
};

// 16 looping stereo voices at `voice_rate` (48 kHz: no resampling; 44.1 kHz:
// interpolated), each with its own volume.
void mix_sixteen_voices(benchmark::State& state) {
  const auto voice_rate = static_cast<std::uint32_t>(state.range(0));
  constexpr std::uint32_t out_rate = 48000;
  constexpr std::size_t frames = out_rate / 100;  // 10 ms
  const media::OutputFormat format{out_rate, 2};
  constexpr std::uint64_t buffer_ns = 10 * media::Mixer::ms;

  media::Mixer mixer;
  mixer.reserve_scratch(frames * 2);
  BenchClock clock;
  for (std::uint64_t v = 0; v < 16; ++v) {
    std::vector<float> s(static_cast<std::size_t>(voice_rate) * 2 * 2);  // 2 s
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<float>((i * (v + 3)) % 200) / 400.0F - 0.25F;
    mixer.add_sound(clock, v,
                    {std::make_shared<const std::vector<float>>(std::move(s)), voice_rate, 2},
                    0.5F + static_cast<float>(v) / 32.0F, true, false, 0, 1.0F);
  }
  std::vector<float> out(frames * 2);
  // Past every voice's start, so that all 16 mix in every buffer.
  std::uint64_t playback = 200 * media::Mixer::ms;
  for (int i = 0; i < 10; ++i, playback += buffer_ns) {
    clock.now = playback - 30 * media::Mixer::ms;
    mixer.render(std::span<float>(out), format, playback, clock.now);
  }

  const std::size_t before = test_alloc::count();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    clock.now = playback - 30 * media::Mixer::ms;
    mixer.render(std::span<float>(out), format, playback, clock.now);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    playback += buffer_ns;
  }
  const std::size_t allocs = test_alloc::count() - before;
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["voices"] = static_cast<double>(mixer.voice_count());
  if (allocs != 0) state.SkipWithError("render allocated in steady state");
  if (mixer.voice_count() != 16) state.SkipWithError("a voice stopped");
}
BENCHMARK(mix_sixteen_voices)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

struct Clip {
  std::vector<std::uint8_t> bytes;
  media::Mp4Movie movie;
  const media::Mp4Track* sound = nullptr;
};

// Set by main from the command line; the benchmark is skipped without it.
const Clip* given_clip = nullptr;

void decode_clip_sound(benchmark::State& state) {
  const Clip* clip = given_clip;
  if (clip == nullptr) {
    state.SkipWithError("no CLIP.mp4 given");
    return;
  }
  std::size_t frames = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    auto decoded = media::decode_clip_sound(clip->bytes, *clip->sound, clip->movie.movie_timescale);
    if (!decoded) {
      state.SkipWithError("decode_clip_sound failed");
      return;
    }
    frames = decoded->frames();
    benchmark::DoNotOptimize(decoded->samples);
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(decode_clip_sound)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Clip clip;
  if (argc > 1) {
    const auto bytes = platform::read_file(argv[1]);
    if (!bytes) {
      std::cerr << "cannot read " << argv[1] << ": " << bytes.error() << '\n';
      return 1;
    }
    clip.bytes.assign(bytes->begin(), bytes->end());
    auto movie = media::parse_mp4(clip.bytes);
    if (!movie) {
      std::cerr << argv[1] << " is not an MP4 file\n";
      return 1;
    }
    clip.movie = std::move(*movie);
    for (const auto& track : clip.movie.tracks) {
      if (track.kind == media::TrackKind::Sound) clip.sound = &track;
    }
    if (clip.sound == nullptr) {
      std::cerr << argv[1] << " has no sound track\n";
      return 1;
    }
    given_clip = &clip;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  given_clip = nullptr;
  return 0;
}
