// The mixer's arithmetic on buffers rendered directly, without a device.
#include "media/mixer.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_allocator.hpp"

namespace media {
namespace {

// Checks a software mixer by adding small synthetic sounds and comparing the rendered samples with
// values worked out by hand. Time is simulated in two ways: add_sound and set_paused read a clock
// that the test sets, while render is told when its buffer is called for and when it will be
// heard. The two meet in the queue delay: render derives it from latency and buffer length, and
// add_sound adds it to the clock to fix when a voice is due. Order therefore matters, because a
// sound added before the first render uses the initial 50 ms, which is why so many buffers here
// are heard from 50 ms.
constexpr std::uint64_t ms = Mixer::ms;

// Time stands still until a test assigns now, so due instants are exact. render is not given this
// clock; its two instants are passed in separately and a test must keep them consistent with now.
struct FakeClock : StreamClock {
  std::uint64_t now = 0;
  std::uint64_t now_ns() const override { return now; }
};

// Samples are interleaved, and their number is deliberately not checked against channels, so that
// tests can build malformed sounds such as one sample for two channels.
SoundBuffer make_sound(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels) {
  return {std::make_shared<const std::vector<float>>(std::move(samples)), rate, channels};
}

// Mono ramp: frame i holds i / 10000, so a value names the read position.
SoundBuffer ramp(std::size_t frames, std::uint32_t rate) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<float>(i) / 10000.0F;
  return make_sound(std::move(s), rate, 1);
}

SoundBuffer constant(float value, std::size_t frames, std::uint32_t rate, std::uint16_t channels) {
  return make_sound(std::vector<float>(frames * channels, value), rate, channels);
}

// Both instants are in nanoseconds: playback is when the first frame is heard, callback is when
// the buffer is requested. Their difference is the latency the mixer measures.
std::vector<float> render(Mixer& mixer, std::size_t frames, std::uint16_t channels,
                          std::uint32_t rate, std::uint64_t playback, std::uint64_t callback) {
  // The -9 fill lies outside the output range, so a sample that render fails to write cannot pass
  // for silence.
  std::vector<float> out(frames * channels, -9.0F);
  mixer.render(std::span<float>(out), {rate, channels}, playback, callback);
  return out;
}

// Index of the first frame of channel 0 that is not silent.
std::size_t first_sound(const std::vector<float>& out, std::size_t channels) {
  for (std::size_t i = 0; i < out.size(); i += channels)
    if (out[i] != 0.0F) return i / channels;
  // An entirely silent buffer gives its frame count, so a test expects 480 for silence throughout
  // 480 frames. A ramp starts with the value 0, so its frame 0 counts as silence here.
  return out.size() / channels;
}

// The delay is latency plus buffer time plus 20 ms, rounded up to whole milliseconds, with latency
// capped at 2000 ms and buffer time at 1000 ms. Before any render it is 50 ms.
TEST(Mixer, DelaysFollowLatencyAndBufferTime) {
  Mixer mixer;
  FakeClock clock;
  EXPECT_EQ(mixer.queued_ms(), 50U);
  EXPECT_EQ(mixer.add_sound(clock, 1, constant(0.5F, 100, 48000, 1), 1, false, false, 0, 1), 50U);

  struct Case {
    std::uint64_t playback, callback;
    std::size_t frames;
    std::uint64_t queued;
  };
  const std::vector<Case> cases{
      {130 * ms, 100 * ms, 480, 30 + 10 + 20},  // 30 ms latency, 10 ms buffer
      {100 * ms + 1, 100 * ms, 441, 30},        // 1 ns + 9.1875 ms + 20 ms, rounded up
      {90 * ms, 100 * ms, 480, 0 + 10 + 20},    // playback before now: no latency
      {5000 * ms, 0, 96000, 2000 + 1000 + 20},  // both capped
  };
  // One mixer serves all the cases, so each render must replace the previous estimate. The last
  // case leaves 3020 ms behind, which the add_sound after the loop relies on.
  for (const Case& c : cases) {
    render(mixer, c.frames, 2, 48000, c.playback, c.callback);
    EXPECT_EQ(mixer.queued_ms(), c.queued);
  }
  // add_sound returns a delay and not an instant: with the clock at 7 ms the result is still 3020,
  // not 3027.
  clock.now = 7 * ms;
  EXPECT_EQ(mixer.add_sound(clock, 2, constant(0.5F, 100, 48000, 1), 1, false, false, 0, 1), 3020U);
}

// The due instant is fixed when the sound is added. The first render lowers the queue delay to 0 +
// 10 + 20 = 30 ms, yet the voice still starts at 50 ms.
TEST(Mixer, ScheduledVoiceStartsAtItsInstant) {
  Mixer mixer;
  FakeClock clock;
  ASSERT_EQ(mixer.add_sound(clock, 1, constant(0.25F, 48000, 48000, 1), 1, false, false, 0, 1),
            50U);  // start_at = 50 ms
  // A buffer heard from 0 to 10 ms: not yet.
  auto out = render(mixer, 480, 2, 48000, 0, 0);
  EXPECT_EQ(first_sound(out, 2), 480U);
  EXPECT_EQ(mixer.voice_count(), 1U);
  // Heard from 45 ms: the voice begins 5 ms (240 frames) in.
  out = render(mixer, 480, 2, 48000, 45 * ms, 35 * ms);
  EXPECT_EQ(first_sound(out, 2), 240U);
  // Samples are interleaved in stereo, so index 239 * 2 is the left sample of the last silent
  // frame. Checking both sides of the boundary pins the start to a single frame.
  EXPECT_EQ(out[std::size_t{239} * 2], 0.0F);
  EXPECT_EQ(out[std::size_t{240} * 2], 0.25F);
  EXPECT_EQ(out[std::size_t{240} * 2 + 1], 0.25F);
}

// A sound with nothing to play is refused: add_sound returns 0 and no voice is kept. At 1000 Hz
// one millisecond is one frame, so a start of 999 ms is the last frame of 1000 and is kept, while
// 1000 ms is one past it and is dropped unless the sound loops.
TEST(Mixer, DroppedSounds) {
  struct Case {
    const char* name;
    SoundBuffer sound;
    bool looping;
    std::uint64_t start_ms;
    bool kept;
  };
  const std::vector<Case> cases{
      {"start past the end", constant(0.1F, 1000, 1000, 1), false, 1000, false},
      {"start well inside", constant(0.1F, 1000, 1000, 1), false, 999, true},
      {"fewer samples than channels", make_sound({0.1F}, 1000, 2), false, 0, false},
      {"no samples", make_sound({}, 1000, 1), false, 0, false},
      {"rate 0", constant(0.1F, 10, 0, 1), false, 0, false},
      {"no sample storage", SoundBuffer{nullptr, 1000, 1}, false, 0, false},
      {"channels 0 read as mono", make_sound({0.1F, 0.2F}, 1000, 0), false, 0, true},
      {"looping start past the end wraps", constant(0.1F, 1000, 1000, 1), true, 2500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    FakeClock clock;
    EXPECT_EQ(mixer.add_sound(clock, 1, c.sound, 1, c.looping, false, c.start_ms, 1),
              c.kept ? 50U : 0U);
    EXPECT_EQ(mixer.voice_count(), c.kept ? 1U : 0U);
    // The buffer is heard 50 ms after a kept voice is due, so the unusual sounds that were
    // accepted really are read.
    render(mixer, 64, 2, 48000, 100 * ms, 100 * ms);  // and mixing it is safe
  }
}

// The start offset is in milliseconds of the source: 10 ms at 1000 Hz is frame 10, or 0.0010. The
// next output frame reads position 10.5, halfway between 0.0010 and 0.0011, which gives 0.00105.
TEST(Mixer, StartPositionAndInterpolation) {
  Mixer mixer;
  FakeClock clock;
  // 1000 Hz ramp played at 2000 Hz: half a source frame per output frame.
  mixer.add_sound(clock, 1, ramp(100, 1000), 1, false, false, 10, 1);  // from frame 10
  const auto out = render(mixer, 8, 1, 2000, 50 * ms, 50 * ms);
  const std::vector<float> expected{0.0010F, 0.00105F, 0.0011F, 0.00115F,
                                    0.0012F, 0.00125F, 0.0013F, 0.00135F};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(out[i], expected[i], 1e-7F) << i;  // mono output: 0.5 x (L + L)
}

TEST(Mixer, EndsAndLoops) {
  // Three frames [1, 2, 3] / 10 at half speed on a mono device.
  const SoundBuffer s = make_sound({0.1F, 0.2F, 0.3F}, 1000, 1);
  {
    Mixer mixer;
    FakeClock clock;
    mixer.add_sound(clock, 1, s, 1, false, false, 0, 0.5F);
    // Positions advance by 0.5: 0, 0.5, 1, 1.5, 2, 2.5. At 2.5 there is no next frame, so 0.3 is
    // held; at 3 the sound is over, leaving two silent frames, and the voice is removed within
    // this same render.
    const auto out = render(mixer, 8, 1, 1000, 50 * ms, 50 * ms);
    // The last frame holds (no wrap), then the voice ends.
    const std::vector<float> expected{0.1F, 0.15F, 0.2F, 0.25F, 0.3F, 0.3F, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(out[i], expected[i], 1e-6F) << i;
    EXPECT_EQ(mixer.voice_count(), 0U);
  }
  {
    Mixer mixer;
    FakeClock clock;
    mixer.add_sound(clock, 1, s, 1, true, false, 0, 0.5F);
    // Position 2.5 lies between the last frame and the first, (0.3 + 0.1) / 2 = 0.2. Position 3
    // wraps to 0, so the sequence starts again at 0.1.
    const auto out = render(mixer, 8, 1, 1000, 50 * ms, 50 * ms);
    // Looping interpolates from the last frame towards the first.
    const std::vector<float> expected{0.1F, 0.15F, 0.2F, 0.25F, 0.3F, 0.2F, 0.1F, 0.15F};
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(out[i], expected[i], 1e-6F) << i;
    EXPECT_EQ(mixer.voice_count(), 1U);
  }
}

// A late clip sound skips what should already have been heard, so it stays in step with the
// picture; an effect plays from its start however late it is. The skip is counted in source
// frames, so it grows with speed: 100 ms at 1000 Hz is 100 frames at speed 1 and 200 at speed 2.
TEST(Mixer, ClipSoundCatchesUpWithThePicture) {
  struct Case {
    const char* name;
    bool clip_sound;
    float speed;
    float first;  // value of the first output frame
  };
  // Added at 0, due at 50 ms, first seen by a buffer heard from 150 ms.
  const std::vector<Case> cases{
      {"clip sound, 100 ms late", true, 1.0F, 100.0F / 10000},
      {"clip sound at speed 2", true, 2.0F, 200.0F / 10000},
      {"effect starts from its beginning", false, 1.0F, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    FakeClock clock;
    mixer.add_sound(clock, 1, ramp(1000, 1000), 1, false, c.clip_sound, 0, c.speed);
    // Lateness is measured from the playback instant: 150 - 50 = 100 ms. Using the callback
    // instant of 140 ms would give 90 frames instead.
    const auto out = render(mixer, 4, 2, 1000, 150 * ms, 140 * ms);
    EXPECT_NEAR(out[0], c.first, 1e-6F);
    // Index 2 is the left sample of the second stereo frame, which lies speed source frames
    // further on.
    EXPECT_NEAR(out[2], c.first + c.speed / 10000, 1e-6F);
  }

  Mixer mixer;
  FakeClock clock;
  mixer.add_sound(clock, 1, ramp(50, 1000), 1, false, true, 0, 1);  // 50 ms long
  mixer.add_sound(clock, 2, ramp(50, 1000), 1, true, true, 0, 1);   // looping
  // Both sounds are 100 ms late but last just 50 ms. The one-shot has nothing left and is retired,
  // while the loop goes on at 100 mod 50 = frame 0.
  const auto out = render(mixer, 4, 1, 1000, 150 * ms, 150 * ms);
  EXPECT_EQ(mixer.voice_count(), 1U);           // the one-shot ended while late
  EXPECT_NEAR(out[0], 0.5F * 2 * 0.0F, 1e-6F);  // 100 frames late wraps to frame 0
  EXPECT_NEAR(out[1], 1.0F / 10000, 1e-6F);
}

TEST(Mixer, ChannelRules) {
  struct Case {
    const char* name;
    SoundBuffer sound;
    std::uint16_t out_channels;
    std::vector<float> frame;  // the first output frame
  };
  const std::vector<Case> cases{
      {"mono on stereo", make_sound({0.4F, 0.4F}, 1000, 1), 2, {0.4F, 0.4F}},
      {"stereo on mono", make_sound({0.2F, 0.6F, 0.2F, 0.6F}, 1000, 2), 1, {0.4F}},
      {"stereo on stereo", make_sound({0.2F, 0.6F, 0.2F, 0.6F}, 1000, 2), 2, {0.2F, 0.6F}},
      {"mono on mono", make_sound({0.3F, 0.3F}, 1000, 1), 1, {0.3F}},
      {"third channel ignored, extra outputs silent",
       make_sound({0.1F, 0.2F, 0.9F, 0.1F, 0.2F, 0.9F}, 1000, 3),
       4,
       {0.1F, 0.2F, 0.0F, 0.0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    FakeClock clock;
    mixer.add_sound(clock, 1, c.sound, 1, false, false, 0, 1);
    const auto out = render(mixer, 1, c.out_channels, 1000, 50 * ms, 50 * ms);
    for (std::size_t i = 0; i < c.frame.size(); ++i)
      EXPECT_NEAR(out[i], c.frame[i], 1e-6F) << i;
  }
}

// Volume is limited to the range 0 to 4, with NaN treated as 0. A speed that is NaN, infinite,
// zero or negative becomes 1.
TEST(Mixer, VolumeAndSpeedAreSanitised) {
  struct Case {
    const char* name;
    float volume, speed;
    float first, second;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Ramp frames hold i / 10000; the output is mono.
  const std::vector<Case> cases{
      {"volume 7 plays at 4", 7, 1, 0, 4.0F / 10000},
      {"negative volume is 0", -1, 1, 0, 0},
      {"NaN volume is silent", nan, 1, 0, 0},
      {"NaN speed plays at 1", 1, nan, 0, 1.0F / 10000},
      {"negative speed plays at 1", 1, -2, 0, 1.0F / 10000},
      {"infinite speed plays at 1", 1, inf, 0, 1.0F / 10000},
      {"zero speed plays at 1", 1, 0, 0, 1.0F / 10000},
      {"a subnormal speed is kept", 1, std::numeric_limits<float>::denorm_min(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    FakeClock clock;
    mixer.add_sound(clock, 1, ramp(10, 1000), c.volume, false, false, 0, c.speed);
    // Ramp frame 0 is zero at any finite volume, so the second output is what tells the cases
    // apart. With volume 7 it is 4 x 0.0001; with the subnormal speed the position hardly moves
    // and it stays near 0, where a replacement speed of 1 would give 0.0001.
    const auto out = render(mixer, 2, 1, 1000, 50 * ms, 50 * ms);
    EXPECT_NEAR(out[0], c.first, 1e-7F);
    EXPECT_NEAR(out[1], c.second, 1e-7F);
  }
}

// Voices are summed first and the sum is then clamped to -1 to 1, so 1 + 1 gives full scale
// instead of wrapping round. Signed formats scale by 2^31 or 2^15 and truncate; the unsigned one
// is the 16-bit value shifted by 0x8000, so 0.5 becomes 16384 + 0x8000 = 0xc000. A NaN in one
// voice makes the whole sum NaN, which silences the other voice's 0.25 too.
TEST(Mixer, OutputFormatsClampAndScale) {
  struct Case {
    float a, b;  // two voices summed
    float f32;
    std::int32_t i32;
    std::int16_t i16;
    std::uint16_t u16;
  };
  const std::vector<Case> cases{
      {1.0F, 1.0F, 1.0F, 2147483647, 32767, 0xffff},  // clipped at full scale
      {-1.0F, -0.5F, -1.0F, -2147483647 - 1, -32768, 0x0000},
      {0.25F, 0.25F, 0.5F, 1073741824, 16384, 0xc000},
      {0.0F, 0.0F, 0.0F, 0, 0, 0x8000},
      {-0.25F, 0.0F, -0.25F, -536870912, -8192, 0x6000},
      {0.0F, 0.00002F, 0.00002F, 42949, 0, 0x8000},                          // 42949.67, truncated
      {std::numeric_limits<float>::quiet_NaN(), 0.25F, 0.0F, 0, 0, 0x8000},  // NaN reads as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + c.b);
    Mixer mixer;
    FakeClock clock;
    mixer.add_sound(clock, 1, constant(c.a, 4, 1000, 1), 1, false, false, 0, 1);
    mixer.add_sound(clock, 2, constant(c.b, 4, 1000, 1), 1, false, false, 0, 1);
    std::vector<float> f32(2);
    std::vector<std::int32_t> i32(2);
    std::vector<std::int16_t> i16(2);
    std::vector<std::uint16_t> u16(2);
    const OutputFormat format{1000, 2};
    mixer.render(std::span<float>(f32), format, 50 * ms, 50 * ms);
    mixer.render(std::span<std::int32_t>(i32), format, 51 * ms, 51 * ms);
    mixer.render(std::span<std::int16_t>(i16), format, 52 * ms, 52 * ms);
    mixer.render(std::span<std::uint16_t>(u16), format, 53 * ms, 53 * ms);
    EXPECT_EQ(f32[0], c.f32);
    EXPECT_EQ(i32[0], c.i32);
    EXPECT_EQ(i16[0], c.i16);
    EXPECT_EQ(u16[0], c.u16);
  }
}

// A voice still waiting when the pause begins keeps its remaining wait, but never starts sooner
// than one margin after the resume. With 30 ms left, a 25 ms margin gives 30 ms and a 50 ms margin
// gives 50 ms.
TEST(Mixer, ResumeAfterAThreeSecondPause) {
  struct Case {
    const char* name;
    std::size_t warm_frames;  // a first buffer sets latency 0 and this buffer time
    std::uint64_t start_after_resume;
  };
  const std::vector<Case> cases{
      {"30 ms after the resume (margin 25 ms)", 240, 30},
      {"a margin after the resume (margin 50 ms)", 1440, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    FakeClock clock;
    // With no latency, 240 frames at 48000 Hz make 5 ms and a margin of 25 ms; 1440 frames make 30
    // ms and a margin of 50 ms.
    render(mixer, c.warm_frames, 2, 48000, 0, 0);
    const std::uint64_t margin = mixer.queued_ms();
    // Subtracting the margin makes the due instant 1030 ms in both cases: 1005 + 25 and 980 + 50.
    clock.now = 1030 * ms - margin * ms;  // due 30 ms after the pause begins
    mixer.add_sound(clock, 1, constant(0.5F, 48000, 48000, 1), 1, false, false, 0, 1);
    clock.now = 1000 * ms;
    mixer.set_paused(clock, true);
    auto out = render(mixer, c.warm_frames, 2, 48000, 1000 * ms, 1000 * ms);  // paused: silence
    EXPECT_EQ(first_sound(out, 2), c.warm_frames);
    // A paused mixer counts as idle even though it still holds a voice, and resuming must clear
    // that at once, before the next render.
    EXPECT_TRUE(mixer.idle_since().has_value());
    clock.now = 4000 * ms;
    mixer.set_paused(clock, false);
    EXPECT_FALSE(mixer.idle_since().has_value());
    out = render(mixer, 4800, 2, 48000, 4000 * ms, 4000 * ms);
    // There are 48 frames to a millisecond, so the expected starts are frames 1440 and 2400, both
    // inside the 4800-frame buffer.
    EXPECT_EQ(first_sound(out, 2), c.start_after_resume * 48);
  }
}

// A voice interrupted by a pause resumes at the next unplayed source frame, after a fresh margin
// so that it is not already late when first mixed.
TEST(Mixer, PlayingVoiceGoesOnWhereItStopped) {
  Mixer mixer;
  FakeClock clock;
  mixer.add_sound(clock, 1, ramp(1000, 1000), 1, false, false, 0, 1);
  auto out = render(mixer, 10, 1, 1000, 50 * ms, 50 * ms);  // frames 0 to 9
  EXPECT_NEAR(out[9], 9.0F / 10000, 1e-7F);
  clock.now = 60 * ms;
  mixer.set_paused(clock, true);
  mixer.set_paused(clock, true);  // no change
  clock.now = 500 * ms;
  // The last buffer had no latency and lasted 10 ms, hence 0 + 10 + 20 = 30 ms and a new due
  // instant of 530 ms.
  mixer.set_paused(clock, false);  // due again at 500 ms + a margin of 30 ms
  out = render(mixer, 10, 1, 1000, 525 * ms, 520 * ms);
  // The buffer is heard from 525 ms, so 5 frames are silent. Had the ramp restarted from its zero
  // frame, the first sound would appear at index 6.
  EXPECT_EQ(first_sound(out, 1), 5U);
  EXPECT_NEAR(out[5], 10.0F / 10000, 1e-7F);
}

TEST(Mixer, RemoveAndIdle) {
  Mixer mixer;
  FakeClock clock;
  render(mixer, 10, 2, 1000, 5 * ms, 5 * ms);
  EXPECT_EQ(mixer.idle_since(), 5 * ms);
  mixer.add_sound(clock, 7, constant(0.1F, 100, 1000, 1), 1, true, false, 0, 1);
  mixer.add_sound(clock, 8, constant(0.2F, 100, 1000, 1), 1, true, false, 0, 1);
  // Ids need not be unique: this adds a second voice under id 7, and remove_sound(7) must then
  // take away both, leaving just the 0.2 of id 8.
  mixer.add_sound(clock, 7, constant(0.4F, 100, 1000, 1), 1, true, false, 0, 1);
  EXPECT_FALSE(mixer.idle_since().has_value());
  render(mixer, 10, 1, 1000, 60 * ms, 60 * ms);
  EXPECT_FALSE(mixer.idle_since().has_value());
  mixer.remove_sound(7);
  EXPECT_EQ(mixer.voice_count(), 1U);
  auto out = render(mixer, 10, 1, 1000, 70 * ms, 70 * ms);
  EXPECT_NEAR(out[0], 0.2F, 1e-6F);
  mixer.remove_sound(8);
  render(mixer, 10, 1, 1000, 80 * ms, 80 * ms);
  // Idleness is recorded by a render that finds nothing to play, so the value is the instant of
  // that render, and later idle renders must not move it.
  EXPECT_EQ(mixer.idle_since(), 80 * ms);
  render(mixer, 10, 1, 1000, 90 * ms, 90 * ms);
  EXPECT_EQ(mixer.idle_since(), 80 * ms);  // the first instant it found itself idle
}

// With a zero rate, no channels or less than one whole frame there is nothing to mix, but the
// samples must still be cleared, or the device would play stale data. The voice is not lost in the
// process.
TEST(Mixer, DegenerateBuffersMixNothing) {
  Mixer mixer;
  FakeClock clock;
  mixer.add_sound(clock, 1, constant(0.5F, 100, 1000, 2), 1, false, false, 0, 1);
  EXPECT_EQ(render(mixer, 1, 2, 0, 50 * ms, 50 * ms), std::vector<float>(2, 0.0F));  // rate 0
  std::vector<float> half(1, -9.0F);  // shorter than one stereo frame
  mixer.render(std::span<float>(half), {1000, 2}, 50 * ms, 50 * ms);
  EXPECT_EQ(half[0], 0.0F);
  std::vector<float> none(3, -9.0F);  // no channels
  mixer.render(std::span<float>(none), {1000, 0}, 50 * ms, 50 * ms);
  EXPECT_EQ(none, std::vector<float>(3, 0.0F));
  EXPECT_EQ(mixer.voice_count(), 1U);
}

// Looping and ending voices, mixed speeds and resampling from 44100 to 48000 Hz are combined so
// that both mixing and retiring voices run while allocations are counted.
TEST(Mixer, SteadyStateRenderDoesNotAllocate) {
  Mixer mixer;
  FakeClock clock;
  std::vector<float> out(std::size_t{480} * 2);
  const OutputFormat format{48000, 2};
  for (std::uint64_t id = 0; id < 16; ++id) {
    // Half loop forever; half end within the run, so render retires voices.
    const bool looping = id % 2 == 0;
    mixer.add_sound(clock, id, constant(0.01F, looping ? 4800 : 48000 + id * 480, 44100, 2), 1,
                    looping, id % 4 == 1, 0, 1.0F + static_cast<float>(id) / 16);
  }
  // Scratch space is sized in samples, not frames, and is reserved before counting starts. The
  // uncounted render that follows lets first-use work happen outside the measurement.
  mixer.reserve_scratch(out.size());
  mixer.render(std::span<float>(out), format, 50 * ms, 40 * ms);
  const std::size_t before = test_alloc::count();
  // The buffers advance by 10 ms, exactly 480 frames, for about 2 s in total. The longest
  // one-shot, id 1, lasts 48480 / 44100 / 1.0625, about 1.03 s, so the eight odd ids end in the
  // loop and the eight even ones remain.
  for (std::uint64_t i = 1; i <= 200; ++i)
    mixer.render(std::span<float>(out), format, 50 * ms + i * 10 * ms, 40 * ms + i * 10 * ms);
  const std::size_t during = test_alloc::count() - before;
  EXPECT_EQ(during, 0U);
  EXPECT_EQ(mixer.voice_count(), 8U);
}

// One thread renders while the other adds, removes, pauses and queries, with no locking in the
// test itself. The clock is touched by the player thread alone.
TEST(Mixer, PlayerAndAudioThreadsShareIt) {
  Mixer mixer;
  FakeClock clock;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<std::int16_t> out(std::size_t{256} * 2);
    std::uint64_t t = 0;
    while (!done.load()) {
      mixer.render(std::span<std::int16_t>(out), {48000, 2}, t + 5 * ms, t);
      t += ms;
    }
  });
  const SoundBuffer short_sound = constant(0.1F, 64, 48000, 1);
  // Five ids are reused over and over, so several voices often share one. Every third sound loops
  // and would never end by itself, so removal has to work while rendering is under way.
  for (std::uint64_t i = 0; i < 2000; ++i) {
    mixer.add_sound(clock, i % 5, short_sound, 1, i % 3 == 0, i % 2 == 0, 0, 1);
    if (i % 7 == 0) mixer.remove_sound(i % 5);
    if (i % 11 == 0) mixer.set_paused(clock, i % 22 == 0);
    (void)mixer.queued_ms();
  }
  mixer.set_paused(clock, false);
  // Ids come from i % 5, so removing 0 to 4 covers every voice, including the loops that rendering
  // would keep for ever.
  for (std::uint64_t id = 0; id < 5; ++id)
    mixer.remove_sound(id);
  // The flag must be set before the join, since the audio loop has no other way out. Joining also
  // comes before mixer and done leave scope, because the thread holds references to both.
  done = true;
  audio.join();
  EXPECT_EQ(mixer.voice_count(), 0U);
}

}  // namespace
}  // namespace media
