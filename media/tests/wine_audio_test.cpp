// The Windows build's output path under Wine, run by CTest two ways: with
// ALSA's null device as the default (Wine then offers a WASAPI endpoint) and
// with no audio driver or device at all. Each CTest entry picks its case
// with --gtest_filter and sets up the environment for it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_output.hpp"

namespace media {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds, at most ~10 s; the caller asserts the result.
template <typename Done>
bool wait_until(Done done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(WineAudio, NullDeviceRendersWithSensibleInstants) {
  const auto out = open_audio_output();
  ASSERT_NE(out, nullptr) << "WASAPI found no default output";
  EXPECT_GE(out->format().sample_rate, 8000U);
  EXPECT_LE(out->format().sample_rate, 192000U);
  EXPECT_GE(out->format().channels, 1U);

  ASSERT_TRUE(wait_until([&] { return out->callbacks() >= 3; }));
  const auto first = out->last_instants();
  EXPECT_GT(first.callback_ns, 0U);
  EXPECT_GE(first.playback_ns, first.callback_ns);
  EXPECT_LT(first.playback_ns - first.callback_ns, Mixer::latency_cap_ns);

  const std::uint64_t seen = out->callbacks();
  ASSERT_TRUE(wait_until([&] { return out->callbacks() >= seen + 3; }));
  const auto later = out->last_instants();
  EXPECT_GT(later.callback_ns, first.callback_ns);
  EXPECT_GE(later.playback_ns, later.callback_ns);
  // The clock sound is scheduled on is the stream time the callback reports.
  const std::uint64_t now = out->clock().now_ns();
  EXPECT_GE(now + Mixer::ms, later.callback_ns);
  EXPECT_LT(now - later.callback_ns, 1'000 * Mixer::ms);
  // The first delay follows the device's latency, beyond the 20 ms margin.
  EXPECT_GT(out->mixer()->queued_ms(), 20U);

  // render mixes on the audio thread: a 100 ms sound is played out and its
  // voice retired.
  const std::uint32_t rate = out->format().sample_rate;
  const SoundBuffer sound{std::make_shared<const std::vector<float>>(rate / 10, 0.25F), rate, 1};
  const std::uint64_t delay =
      out->mixer()->add_sound(out->clock(), 1, sound, 1, false, false, 0, 1);
  EXPECT_GT(delay, 20U);
  EXPECT_EQ(out->mixer()->voice_count(), 1U);
  EXPECT_TRUE(wait_until([&] { return out->mixer()->voice_count() == 0; }));
}

// No device: the output runs silent, plays sounds out at the real pace and
// keeps trying to open one.
TEST(WineAudio, WithoutADeviceRunsSilentAndKeepsTrying) {
  const auto out = open_audio_output({.retry_interval = 200ms, .stall_limit = 1'000ms});
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->status().device);
  const std::uint32_t rate = out->format().sample_rate;
  ASSERT_GT(rate, 0U);
  const SoundBuffer sound{std::make_shared<const std::vector<float>>(rate / 10, 0.25F), rate, 1};
  EXPECT_GT(out->mixer()->add_sound(out->clock(), 1, sound, 1, false, false, 0, 1), 0U);
  EXPECT_TRUE(wait_until([&] { return out->mixer()->voice_count() == 0; }));
  EXPECT_TRUE(wait_until([&] { return out->status().attempts >= 3; }));
  EXPECT_EQ(out->status().opened, 0U);
  EXPECT_EQ(out->callbacks(), 0U);
}

}  // namespace
}  // namespace media
