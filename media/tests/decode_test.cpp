#include "media/decode.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "base/wake_counter.hpp"
#include "box_writer.hpp"
#include "clip_timing.hpp"
#include "counting_allocator.hpp"
#include "platform/thread.hpp"

// Steady decoding must not allocate. Only the decoding thread counts: the
// test's own waits may allocate inside the system's thread library
// (winpthreads does).
namespace {
bool on_decoding_thread() {
  thread_local bool decoder = false;
  if (!decoder) decoder = platform::current_thread_name() == "pondel-decode";
  return decoder;
}
}  // namespace

namespace media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path data_dir = MEDIA_TEST_DATA;

struct Frame {
  std::uint64_t generation, time_ms;
  std::vector<std::uint8_t> pixels;
};

// A player's slot, as far as the tests need one.
struct Slot {
  base::WakeCounter waker;  // outlives the decoder, whose thread calls it
  ClipDecoder decoder;

  Slot(const fs::path& clip, std::uint32_t w, std::uint32_t h)
      : decoder(start_clip_decoding(clip, w, h, {.threads = 0, .wake = waker.hook()})) {}

  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 30s) {
    return waker.wait_for(limit, [&] { return pred(decoder); });
  }

  // Takes frames (returning their buffers) until the run has ended.
  std::vector<Frame> take_run() {
    std::vector<Frame> out;
    for (;;) {
      if (!wait([](const ClipDecoder& d) {
            return d.frames_waiting() > 0 || d.status() != DecodeStatus::running;
          })) {
        ADD_FAILURE() << "timed out";
        return out;
      }
      std::optional<ReadyFrame> f = decoder.take_frame();
      if (!f) return out;
      out.push_back({f->generation, f->time_ms, f->frame.pixels});
      decoder.give_back(std::move(f->frame));
    }
  }
};

// The player walks the times with the standard algorithms.
static_assert(std::forward_iterator<FrameTimes::Iterator>);

// Every time, walked; each also reached by index.
std::vector<std::uint64_t> listed(const FrameTimes& times) {
  std::vector<std::uint64_t> out;
  for (const std::uint64_t t : times) {
    EXPECT_EQ(t, times[out.size()]) << out.size();
    out.push_back(t);
  }
  EXPECT_EQ(out.size(), times.size());
  return out;
}

int at(const Frame& f, std::uint32_t w, std::uint32_t x, std::uint32_t y, int c) {
  return f.pixels[(std::size_t{y} * w + x) * 4 + c];
}

TEST(Decode, DeliversTheClipInOrder) {
  Slot slot(data_dir / "clip-200x400-sound.mp4", 200, 200);
  const std::vector<Frame> frames = slot.take_run();
  EXPECT_EQ(slot.decoder.status(), DecodeStatus::ended);
  const std::optional<ClipInfo> known = slot.decoder.info();
  ASSERT_TRUE(known);
  const ClipInfo& info = *known;
  EXPECT_EQ(info.width, 200U);
  EXPECT_EQ(info.height, 200U);
  EXPECT_EQ(info.frame_count, 24U);
  EXPECT_TRUE(info.has_sound);
  EXPECT_EQ(info.duration_ms, 1000U);
  ASSERT_EQ(info.frame_times_ms.size(), 24U);
  ASSERT_EQ(frames.size(), 24U);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto want =
        static_cast<std::uint64_t>(std::llround(static_cast<double>(i) * 1000.0 / 24.0));
    EXPECT_EQ(info.frame_times_ms[i], want);
    EXPECT_EQ(frames[i].time_ms, want) << i;
    EXPECT_EQ(frames[i].generation, 0U);
  }
  for (const Frame& f : frames) {
    ASSERT_EQ(f.pixels.size(), 200U * 200 * 4);
    // Clear outside the shape, opaque in the body's middle, colour premultiplied everywhere.
    for (auto [x, y] : {std::pair{0U, 0U}, {199U, 0U}, {0U, 199U}, {199U, 199U}, {5U, 100U}}) {
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(at(f, 200, x, y, c), 0);
    }
    EXPECT_EQ(at(f, 200, 100, 124, 3), 255);
    EXPECT_GT(at(f, 200, 100, 124, 2), at(f, 200, 100, 124, 0));  // warm: red above blue
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
      ASSERT_LE(std::max({f.pixels[i], f.pixels[i + 1], f.pixels[i + 2]}), f.pixels[i + 3]);
    }
  }
  // Woken for the info and sound, each frame and the end; every wait above
  // slept until a wake-up.
  slot.decoder.stop();
  EXPECT_GE(slot.waker.calls(), frames.size() + 2);
}

TEST(Decode, LargeClipScaledDown) {
  Slot slot(data_dir / "clip-512x1024.mp4", 400, 400);
  const std::vector<Frame> frames = slot.take_run();
  const std::optional<ClipInfo> known = slot.decoder.info();
  if (!known) FAIL() << "no info";
  const ClipInfo& info = *known;
  EXPECT_EQ(info.width, 512U);
  EXPECT_EQ(info.height, 512U);
  EXPECT_FALSE(info.has_sound);
  EXPECT_EQ(info.duration_ms, 500U);
  ASSERT_EQ(frames.size(), 12U);
  EXPECT_EQ(at(frames[0], 400, 0, 0, 3), 0);
  EXPECT_EQ(at(frames[0], 400, 200, 248, 3), 255);
}

// A restart after the end decodes again from sample 0, without the file.
TEST(Decode, RestartReplaysWithoutReopening) {
  const fs::path copy = fs::temp_directory_path() / "pondel_restart_clip.mp4";
  fs::copy_file(data_dir / "clip-200x400-sound.mp4", copy, fs::copy_options::overwrite_existing);
  Slot slot(copy, 100, 100);
  const std::vector<Frame> first = slot.take_run();
  ASSERT_EQ(first.size(), 24U);
  fs::remove(copy);
  EXPECT_EQ(slot.decoder.restart(), 1U);
  EXPECT_EQ(slot.decoder.status(), DecodeStatus::running);
  const std::vector<Frame> second = slot.take_run();
  ASSERT_EQ(second.size(), 24U);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(second[i].generation, 1U);
    EXPECT_EQ(second[i].time_ms, first[i].time_ms);
    EXPECT_EQ(second[i].pixels, first[i].pixels) << i;
  }
  EXPECT_EQ(slot.decoder.status(), DecodeStatus::ended);
}

// With three frames waiting, a restart that keeps them leaves them alone;
// the frames after them start again from the clip's first frame.
TEST(Decode, RestartWhileReadyIsFull) {
  Slot slot(data_dir / "clip-200x400-sound.mp4", 50, 50);
  ASSERT_TRUE(slot.wait([](const ClipDecoder& d) { return d.frames_waiting() == 3; }));
  const std::optional<ClipInfo> info = slot.decoder.info();
  if (!info) FAIL() << "no info";
  EXPECT_EQ(slot.decoder.restart(ClipDecoder::Waiting::keep), 0U);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(slot.decoder.frames_waiting(), 3U);
  const std::vector<Frame> frames = slot.take_run();
  ASSERT_EQ(frames.size(), 3U + 24U);
  for (std::size_t i = 0; i < 3; ++i)  // nothing had been taken: the first three were waiting
    EXPECT_EQ(frames[i].time_ms, info->frame_times_ms[i]);
  EXPECT_EQ(frames[3].time_ms, 0U);
  EXPECT_EQ(frames.back().time_ms, 958U);
}

// A restart in place drops what waits: the next frame taken is the clip's
// first, of the new generation.
TEST(Decode, RestartDropsWaitingFrames) {
  Slot slot(data_dir / "clip-200x400-sound.mp4", 50, 50);
  ASSERT_TRUE(slot.wait([](const ClipDecoder& d) { return d.frames_waiting() == 3; }));
  std::optional<ReadyFrame> first = slot.decoder.take_frame();
  if (!first) FAIL() << "no frame";
  slot.decoder.give_back(std::move(first->frame));
  ASSERT_EQ(slot.decoder.restart(), 1U);
  EXPECT_EQ(slot.decoder.frames_waiting(), 0U);
  EXPECT_EQ(slot.decoder.generation(), 1U);
  const std::vector<Frame> frames = slot.take_run();
  ASSERT_EQ(frames.size(), 24U);
  EXPECT_EQ(frames[0].time_ms, 0U);
  for (const Frame& f : frames)
    EXPECT_EQ(f.generation, 1U);
}

// Frames are taken only when due.
TEST(Decode, TakesFramesWhenDue) {
  Slot slot(data_dir / "clip-200x400-sound.mp4", 20, 20);
  ASSERT_TRUE(slot.wait([](const ClipDecoder& d) { return d.frames_waiting() == 3; }));
  EXPECT_TRUE(slot.decoder.take_frame(0.0));    // frame 0 at 0 ms
  EXPECT_FALSE(slot.decoder.take_frame(41.9));  // frame 1 at 42 ms
  EXPECT_TRUE(slot.decoder.take_frame(42.0));
  EXPECT_EQ(slot.decoder.frames_waiting(), 1U);
}

// Stop while the thread waits (ready full, or ended): it ends and leaves the flags alone.
TEST(Decode, StopWhileWaiting) {
  for (const bool run_to_end : {false, true}) {
    Slot slot(data_dir / "clip-200x400-sound.mp4", 40, 40);
    if (run_to_end) {
      slot.take_run();
    } else {
      ASSERT_TRUE(slot.wait([](const ClipDecoder& d) { return d.frames_waiting() == 3; }));
    }
    slot.decoder.stop();
    EXPECT_EQ(slot.decoder.status(), run_to_end ? DecodeStatus::ended : DecodeStatus::running);
    EXPECT_EQ(slot.waker.hooks_held(), 0);  // the thread let go of what it held
  }
}

// Frames in flight when the generation changes never show up: every frame
// taken is of the generation current when it is taken.
TEST(Decode, StaleGenerationsNeverReachReady) {
  Slot slot(data_dir / "clip-512x1024.mp4", 64, 64);
  std::uint64_t delivered = 0;
  for (int round = 0; round < 60; ++round) {
    slot.wait(
        [](const ClipDecoder& d) {
          return d.frames_waiting() > 0 || d.status() != DecodeStatus::running;
        },
        5s);
    for (;;) {
      std::optional<ReadyFrame> f = slot.decoder.take_frame();
      if (!f) break;
      ASSERT_EQ(f->generation, slot.decoder.generation());
      ++delivered;
      slot.decoder.give_back(std::move(f->frame));
    }
    slot.decoder.restart();
  }
  EXPECT_GT(delivered, 0U);
}

// Steady decoding reuses its buffers: with enough of them returned (three
// waiting, one being decoded, one on screen), frames flow without allocation.
TEST(Decode, SteadyDecodingAllocatesNothing) {
  test_alloc::count_only(on_decoding_thread);
  const std::size_t start = test_alloc::count();
  ClipDecoder decoder = start_clip_decoding(data_dir / "clip-200x400-sound.mp4", 200, 200);
  for (int i = 0; i < 5; ++i) {
    decoder.give_back(FrameBuffer{std::vector<std::uint8_t>(std::size_t{200} * 200 * 4), 200, 200});
  }
  std::size_t before = 0;
  for (int i = 0; i < 20; ++i) {
    std::optional<ReadyFrame> f = decoder.wait_frame(std::chrono::seconds(30));
    if (!f) FAIL() << "no frame";
    decoder.give_back(std::move(f->frame));
    if (i == 1) before = test_alloc::count();
  }
  const std::size_t after = test_alloc::count();
  test_alloc::count_only(nullptr);
  EXPECT_GT(before, start);  // loading allocates, so the counter does see that thread
  EXPECT_EQ(after - before, 0U);
}

// Files that cannot play fail the clip and end the thread; the process lives on.
TEST(Decode, BadClipsFail) {
  using namespace media::test;  // NOLINT(google-build-using-namespace)
  const fs::path dir = fs::temp_directory_path() / "pondel_bad_clips";
  fs::create_directories(dir);
  const auto write = [&](const char* name, const Bytes& b) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return dir / name;
  };
  TrackBoxes hevc;
  hevc.stsd = stsd(box("hvc1", zeros(80)));
  TrackBoxes empty;
  empty.sizes = stsz({});
  empty.stts = pairs("stts", 0, {});
  TrackBoxes sound_only;
  sound_only.hdlr = hdlr("soun");
  TrackBoxes garbage;  // AV1 in name only: the samples are noise
  Bytes noise(400);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::ifstream in(data_dir / "clip-200x400-sound.mp4", std::ios::binary);
  Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Video payloads scrambled past their first bytes: the tables still hold,
  // the AV1 data does not.
  Bytes scrambled = clip;
  if (auto parsed = parse_mp4(clip)) {
    for (const Mp4Sample& smp : parsed->tracks[0].samples) {
      for (std::uint64_t i = smp.offset + 2; i < smp.offset + smp.size; i += 3) {
        scrambled[i] ^= static_cast<std::uint8_t>(i * 13 + 1);
      }
    }
  }
  clip.resize(clip.size() / 2);

  struct Case {
    const char* name;
    fs::path path;
    std::uint32_t w = 100, h = 100;
  };
  const std::vector<Case> cases = {
      {"missing file", dir / "absent.mp4"},
      {"not an MP4", data_dir / "not-mp4.bin"},
      {"cut download", write("cut.mp4", clip)},
      {"no video track", write("sound.mp4", movie(sound_only.build()))},
      {"not AV1", write("hevc.mp4", movie(hevc.build()))},
      {"no samples", write("empty.mp4", movie(empty.build()))},
      {"width 0", data_dir / "clip-200x400-sound.mp4", 0, 100},
      {"too tall", data_dir / "clip-200x400-sound.mp4", 100, 16385},
      {"noise", write("noise.mp4", cat({movie(garbage.build(), 600, 0), noise}))},
      {"scrambled payload", write("scrambled.mp4", scrambled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slot slot(c.path, c.w, c.h);
    ASSERT_TRUE(
        slot.wait([](const ClipDecoder& d) { return d.status() != DecodeStatus::running; }));
    slot.decoder.stop();
    const std::string_view name = c.name;
    if (name != "noise" && name != "scrambled payload") {
      EXPECT_EQ(slot.decoder.status(), DecodeStatus::failed);
      EXPECT_FALSE(slot.decoder.info());
      EXPECT_EQ(slot.waker.calls(), 1U);  // the failure
    }
    EXPECT_EQ(slot.decoder.frames_waiting(), 0U);
  }
  fs::remove_all(dir);
}

TEST(Decode, Timing) {
  using namespace media::test;  // NOLINT(google-build-using-namespace)
  const auto movie_of = [](const std::vector<TrackBoxes>& tracks, std::uint32_t timescale = 1000) {
    Bytes all;
    for (const TrackBoxes& t : tracks)
      all = cat({all, t.build()});
    auto m = parse_mp4(movie(all, timescale, 4000));
    EXPECT_TRUE(m);
    return *m;
  };
  TrackBoxes video;  // 1000 per second, 3 frames 40 apart, mdhd duration 400
  TrackBoxes sound;
  sound.hdlr = hdlr("soun");

  {  // Only an empty edit: the duration comes from mdhd.
    TrackBoxes v = video;
    v.edts = edts({{500, -1}});
    const Mp4Movie m = movie_of({v});
    const ClipTiming t = clip_timing(m, m.tracks[0], nullptr);
    EXPECT_EQ(t.duration_ms, 400U);
    EXPECT_EQ(listed(t.frame_times_ms), (std::vector<std::uint64_t>{0, 40, 80}));
  }
  {  // No usable duration, 10 frames 40 ms apart: 0.360 s + 1/24 s.
    TrackBoxes v = video;
    v.mdhd = mdhd(1000, 0);
    v.sizes = stsz(std::vector<std::uint32_t>(10, 1));
    v.offsets = stco({0});
    v.stsc = stsc({{1, 10}});
    v.stts = pairs("stts", 0, {{10, 40}});
    const Mp4Movie m = movie_of({v});
    EXPECT_EQ(clip_timing(m, m.tracks[0], nullptr).duration_ms, 402U);
  }
  {  // Times count from the first sample's presentation; earlier ones give 0; halves round up.
    TrackBoxes v = video;
    v.mdhd = mdhd(3000, 3000);
    v.ctts = pairs("ctts", 1, {{1, 1000}, {1, static_cast<std::uint32_t>(-1000)}, {1, 1001}});
    v.stts = pairs("stts", 0, {{3, 1}});
    const Mp4Movie m = movie_of({v});
    // p = 1000, 1 - 1000, 1003: 0, 0, round(3 * 1000 / 3000) = 1.
    EXPECT_EQ(listed(clip_timing(m, m.tracks[0], nullptr).frame_times_ms),
              (std::vector<std::uint64_t>{0, 0, 1}));
    TrackBoxes h = video;
    h.mdhd = mdhd(2000, 2000);
    h.stts = pairs("stts", 0, {{3, 1}});  // 0.5 ms steps
    const Mp4Movie half = movie_of({h});
    EXPECT_EQ(listed(clip_timing(half, half.tracks[0], nullptr).frame_times_ms),
              (std::vector<std::uint64_t>{0, 1, 1}));
  }
  {  // Edits sum their real segments in the movie timescale.
    TrackBoxes v = video;
    v.edts = edts({{300, -1}, {600, 0}, {600, 40}});
    const Mp4Movie m = movie_of({v}, 600);
    EXPECT_EQ(clip_timing(m, m.tracks[0], nullptr).duration_ms, 2000U);
  }
  {  // A delayed sound gets that much silence in front; a delayed video drops sound.
    TrackBoxes v = video;
    TrackBoxes s = sound;
    s.edts = edts({{300, -1}, {1000, 0}});
    Mp4Movie m = movie_of({v, s});
    EXPECT_EQ(clip_timing(m, m.tracks[0], &m.tracks[1]).sound_skip_seconds, 0.0);
    EXPECT_DOUBLE_EQ(clip_timing(m, m.tracks[0], &m.tracks[1]).sound_lead_seconds, 0.3);
    // Never more silence than the clip lasts.
    s.edts = edts({{900000, -1}, {1000, 0}});
    m = movie_of({v, s});
    const ClipTiming late = clip_timing(m, m.tracks[0], &m.tracks[1]);
    EXPECT_DOUBLE_EQ(late.sound_lead_seconds, static_cast<double>(late.duration_ms) / 1000.0);
    v.edts = edts({{500, -1}, {1000, 0}});
    s.edts = {};
    m = movie_of({v, s});
    EXPECT_DOUBLE_EQ(clip_timing(m, m.tracks[0], &m.tracks[1]).sound_skip_seconds, 0.5);
    EXPECT_EQ(clip_timing(m, m.tracks[0], &m.tracks[1]).sound_lead_seconds, 0.0);
    // Video edit starting 80 units into its media, first sample shown at 120.
    v.edts = edts({{1000, 80}});
    v.ctts = pairs("ctts", 0, {{3, 120}});
    m = movie_of({v, s});
    EXPECT_DOUBLE_EQ(clip_timing(m, m.tracks[0], &m.tracks[1]).sound_skip_seconds, 0.04);
  }
}

// The clip's sound is decoded once and lines up with the first frame: a
// delayed video drops the sound's first half second, a sound that starts
// 0.478 s in gets that much silence in front.
TEST(Decode, SoundIsAlignedWithTheFirstFrame) {
  for (const auto& [name, dropped, lead] : {std::tuple{"clip-200x400-sound.mp4", 0U, 0U},
                                            {"clip-video-delayed.mp4", 24000U, 0U},
                                            {"clip-sound-delayed.mp4", 0U, 22944U},
                                            {"clip-512x1024.mp4", 0U, 0U}}) {
    SCOPED_TRACE(name);
    std::ifstream in(data_dir / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    auto m = parse_mp4(bytes);
    ASSERT_TRUE(m);
    Slot slot(data_dir / name, 32, 32);
    ASSERT_TRUE(slot.wait([](const ClipDecoder& d) {
      return d.info().has_value() || d.status() == DecodeStatus::failed;
    }));
    const std::optional<ClipInfo> info = slot.decoder.info();
    const std::optional<SoundBuffer> sound = slot.decoder.sound();
    ASSERT_TRUE(info);
    if (m->tracks.size() < 2) {
      EXPECT_FALSE(info->has_sound);
      EXPECT_FALSE(sound);
      continue;
    }
    EXPECT_TRUE(info->has_sound);
    auto whole = decode_clip_sound(bytes, m->tracks[1], m->movie_timescale);
    ASSERT_TRUE(whole) << whole.error().display();
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->sample_rate, 48000U);
    EXPECT_EQ(sound->frames() + dropped, whole->frames() + lead);
    const auto silence = sound->data().first(std::size_t{lead} * sound->channels);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return v == 0.0F; }));
    const auto tail = whole->data().last(100);
    const auto got = sound->data().last(100);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.begin()));
  }
}

// The committed clips with edit lists, as ffmpeg writes them.
TEST(Decode, FixtureEdits) {
  for (const auto& [name, skip, lead] :
       {std::tuple{"clip-video-delayed.mp4", 0.5, 0.0}, {"clip-sound-delayed.mp4", 0.0, 0.478}}) {
    SCOPED_TRACE(name);
    std::ifstream in(data_dir / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    auto m = parse_mp4(bytes);
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_EQ(m->tracks.size(), 2U);
    const ClipTiming t = clip_timing(*m, m->tracks[0], &m->tracks[1]);
    EXPECT_NEAR(t.sound_skip_seconds, skip, 0.03);
    EXPECT_NEAR(t.sound_lead_seconds, lead, 0.001);
  }
}

}  // namespace
}  // namespace media
