// The real output path: open_audio_output on the default device, rendering
// from its callback thread. Run by CTest against a private PulseAudio null
// sink (scripts/pulse-test-server.sh): a tone is played, the sink's monitor
// recorded with parec, and pitch, level and start instants are checked.
#include "media/audio_output.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace media {
namespace {

using namespace std::chrono_literals;

SoundBuffer sine(double hz, double seconds, std::uint32_t rate, float amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s[i] = amplitude *
           static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return {std::make_shared<const std::vector<float>>(std::move(s)), rate, 1};
}

void wait_for_callbacks(const AudioOutput& out, std::uint64_t n) {
  for (int i = 0; i < 500 && out.callbacks() < n; ++i)
    std::this_thread::sleep_for(10ms);
}

TEST(AudioOutput, CallbackRendersWithSensibleInstants) {
  const auto out = open_audio_output();
  ASSERT_NE(out, nullptr);
  EXPECT_GT(out->format().sample_rate, 0U);
  EXPECT_GE(out->format().channels, 1U);
  wait_for_callbacks(*out, 3);
  const auto first = out->last_instants();
  ASSERT_GE(out->callbacks(), 3U);
  EXPECT_GT(first.callback_ns, 0U);
  EXPECT_GE(first.playback_ns, first.callback_ns);
  EXPECT_LT(first.playback_ns - first.callback_ns, Mixer::latency_cap_ns);
  const std::uint64_t seen = out->callbacks();
  wait_for_callbacks(*out, seen + 3);
  const auto later = out->last_instants();
  EXPECT_GT(later.callback_ns, first.callback_ns);
  // The stream clock is the one the callback reports.
  const std::uint64_t now = out->clock().now_ns();
  EXPECT_GE(now + 1'000'000, later.callback_ns);
  EXPECT_LT(now - later.callback_ns, 1'000'000'000U);
  // The first delay now reflects the device, not the defaults.
  EXPECT_GT(out->mixer()->queued_ms(), 20U);
}

struct Onset {
  std::size_t frame;
  double hz;
  double amplitude;
};

// The first frame after `from` where the left channel passes `threshold`,
// with the pitch and amplitude of the `span` frames after it.
std::optional<Onset> find_tone(const std::vector<float>& stereo, std::size_t from, std::size_t span,
                               std::uint32_t rate, float threshold) {
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t f = from; f < frames; ++f) {
    if (std::abs(stereo[f * 2]) < threshold) continue;
    const std::size_t begin = f + rate / 100;  // past the first 10 ms
    if (begin + span > frames) return std::nullopt;
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    double energy = 0;
    for (std::size_t i = begin; i < begin + span; ++i) {
      const float a = stereo[(i - 1) * 2];
      const float b = stereo[i * 2];
      const auto left = static_cast<double>(b);
      const auto right = static_cast<double>(stereo[i * 2 + 1]);
      energy += left * left + right * right;
      if (a < 0 && b >= 0) {
        if (crossings++ == 0) first = i;
        last = i;
      }
    }
    const double hz = crossings > 1 ? (crossings - 1) * static_cast<double>(rate) /
                                          static_cast<double>(last - first)
                                    : 0;
    return Onset{f, hz, std::sqrt(energy / static_cast<double>(span))};  // RMS of both channels
  }
  return std::nullopt;
}

// parec recording the null sink's monitor into a file, analysed afterwards.
// While nobody asks for low latency the null sink renders up to its 2 s
// maximum latency ahead in one block, and a recorder that connects then gets
// nothing until that block has run out (1-2 s later). So the recording only
// counts once the first samples are in the file; from then on the sink
// renders in the recorder's 50 ms blocks.
class Recording {
 public:
  static constexpr std::uint32_t rate = 48000;  // the null sink's own

  Recording(std::string path, const std::string& pulse_server,
            const std::string& monitor = "pondel_null.monitor")
      : path_(std::move(path)) {
    const std::string server = "--server=" + pulse_server;
    const std::string rate_arg = "--rate=" + std::to_string(rate);
    const char* argv[] = {"parec",         server.c_str(),   "-d",
                          monitor.c_str(), "--raw",          "--format=float32le",
                          "--channels=2",  rate_arg.c_str(), "--latency-msec=50",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording() { stop(); }

  bool started() const { return pid_ > 0; }
  // True once the monitor's samples reach the file (bounded wait).
  bool wait_streaming() const {
    for (int i = 0; i < 1000; ++i) {
      struct stat st {};
      if (stat(path_.c_str(), &st) == 0 && st.st_size >= off_t{8} * 4800) return true;
      if (waitpid(pid_, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Stops parec and returns the interleaved stereo samples it wrote.
  std::vector<float> finish() {
    stop();
    std::ifstream in(path_, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  std::string path_;
  pid_t pid_ = 0;
};

TEST(AudioOutput, ToneArrivesAtItsPitchLevelAndInstant) {
  const char* server = std::getenv("PULSE_SERVER");  // NOLINT(concurrency-mt-unsafe)
  ASSERT_NE(server, nullptr) << "run by CTest with the private PulseAudio server";
  const char* dir = std::getenv("PONDEL_RECORD_DIR");  // NOLINT(concurrency-mt-unsafe)
  ASSERT_NE(dir, nullptr) << "run by CTest with a directory for the recording";
  Recording recording(std::string(dir) + "/monitor.f32", server);
  ASSERT_TRUE(recording.started()) << "parec could not be started";
  ASSERT_TRUE(recording.wait_streaming()) << "the null sink's monitor delivered nothing";

  const auto out = open_audio_output();
  ASSERT_NE(out, nullptr);
  const std::uint32_t device_rate = out->format().sample_rate;
  wait_for_callbacks(*out, 3);

  // A 1 kHz tone at 0.5, then a second one later; only their distance in
  // the recording is compared with the distance the delays promise, so the
  // unknown offset between the recording and the stream clock cancels out.
  Mixer& mixer = *out->mixer();
  const std::uint64_t t_a = out->clock().now_ns();
  const std::uint64_t delay_a =
      mixer.add_sound(out->clock(), 1, sine(1000, 0.4, device_rate, 0.5F), 1, false, false, 0, 1);
  std::this_thread::sleep_for(700ms);
  const std::uint64_t t_b = out->clock().now_ns();
  const std::uint64_t delay_b =
      mixer.add_sound(out->clock(), 2, sine(1000, 0.4, device_rate, 0.5F), 1, false, false, 0, 1);
  // The delay is latency + buffer time + the 20 ms margin.
  const auto instants = out->last_instants();
  const std::uint64_t buffer_ms =
      mixer.queued_ms() - (instants.playback_ns - instants.callback_ns) / Mixer::ms - 20;
  // B plays out, then the output's latency and the monitor's block pass.
  while (mixer.voice_count() > 0 && out->clock().now_ns() < t_b + 5'000 * Mixer::ms)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  const std::vector<float> recorded = recording.finish();

  ASSERT_GT(delay_a, 20U);
  ASSERT_GT(delay_b, 20U);
  constexpr std::uint32_t rate = Recording::rate;
  const auto a = find_tone(recorded, 0, rate / 4, rate, 0.25F);
  ASSERT_TRUE(a.has_value()) << recorded.size() / 2 << " frames recorded";
  const auto b = find_tone(recorded, a->frame + rate / 2, rate / 4, rate, 0.25F);
  ASSERT_TRUE(b.has_value()) << recorded.size() / 2 << " frames recorded, tone A at frame "
                             << a->frame;
  for (const Onset& tone : {*a, *b}) {
    EXPECT_NEAR(tone.hz, 1000.0, 5.0);
    // A mono sine of 0.5 on both channels: RMS 0.5 over the two together.
    EXPECT_NEAR(tone.amplitude, 0.5, 0.03);
  }
  // Nothing but silence before A: the recording is whole, not fragments.
  EXPECT_GT(a->frame, rate / 20);
  const double expected_ms = static_cast<double>(t_b - t_a) / 1e6 + static_cast<double>(delay_b) -
                             static_cast<double>(delay_a);
  const double measured_ms = static_cast<double>(b->frame - a->frame) * 1000.0 / rate;
  EXPECT_NEAR(measured_ms, expected_ms, static_cast<double>(buffer_ms) + 1.0)
      << "delays " << delay_a << " and " << delay_b << " ms, buffer " << buffer_ms << " ms";
}

// Runs pactl against the private server; true when it succeeded.
bool pactl(const std::vector<std::string>& args) {
  std::string name = "pactl";
  std::vector<char*> argv{name.data()};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "pactl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool load_sink(const std::string& name) {
  return pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
                "channels=2"}) &&
         pactl({"set-default-sink", name});
}

// The player's side while the device changes: a frame every 1/120 s that
// reads the audio clock and asks the mixer what the picture asks it. None
// of it may wait for the device.
class Frames {
 public:
  explicit Frames(const AudioOutput& out)
      : thread_([this, &out] {
          std::uint64_t id = 100;
          std::uint64_t last_clock = 0;
          const SoundBuffer blip{std::make_shared<const std::vector<float>>(480, 0.0F), 48000, 1};
          while (!stop_.load()) {
            const auto start = std::chrono::steady_clock::now();
            const std::uint64_t now = out.clock().now_ns();
            if (now < last_clock) backwards_ = true;
            last_clock = now;
            out.mixer()->queued_ms();
            out.mixer()->add_sound(out.clock(), ++id, blip, 0.0F, false, true, 0, 1);
            out.mixer()->remove_sound(id - 1);
            const auto took = std::chrono::steady_clock::now() - start;
            longest_ = std::max(longest_, took);
            std::this_thread::sleep_for(std::chrono::microseconds(8333));
          }
        }) {}
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;
  ~Frames() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::chrono::steady_clock::duration longest() const { return longest_; }
  bool clock_went_backwards() const { return backwards_; }

 private:
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::duration longest_{};
  bool backwards_ = false;
  std::thread thread_;
};

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  return done();
}

// The sink playing her sound goes away and a new default one comes: the
// output opens the new default, the looping tone goes on there, and the
// player's side never waits. Then a start without any sink: the output
// runs silent, tries again, and plays once a sink is there.
TEST(AudioOutput, SoundFollowsTheDefaultDeviceAndComesBackAfterFailedOpens) {
  const char* server = std::getenv("PULSE_SERVER");  // NOLINT(concurrency-mt-unsafe)
  ASSERT_NE(server, nullptr) << "run by CTest with the private PulseAudio server";
  const char* dir = std::getenv("PONDEL_RECORD_DIR");  // NOLINT(concurrency-mt-unsafe)
  ASSERT_NE(dir, nullptr) << "run by CTest with a directory for the recording";
  constexpr std::uint32_t rate = Recording::rate;

  {
    const auto out = open_audio_output({.retry_interval = 300ms, .stall_limit = 500ms});
    ASSERT_TRUE(out->status().device);
    wait_for_callbacks(*out, 3);
    const std::uint32_t device_rate = out->format().sample_rate;
    out->mixer()->add_sound(out->clock(), 1, sine(1000, 0.5, device_rate, 0.5F), 1, true, false, 0,
                            1);
    Frames frames(*out);
    std::this_thread::sleep_for(300ms);

    ASSERT_TRUE(pactl({"unload-module", "module-null-sink"}));
    ASSERT_TRUE(load_sink("pondel_next"));
    Recording recording(std::string(dir) + "/next.f32", server, "pondel_next.monitor");
    ASSERT_TRUE(recording.started());
    EXPECT_TRUE(wait_until([&] { return out->status().opened >= 2; }, 10'000ms))
        << "the output never opened the new default device";
    EXPECT_TRUE(recording.wait_streaming());
    std::this_thread::sleep_for(1'000ms);
    frames.finish();
    const std::vector<float> recorded = recording.finish();
    EXPECT_TRUE(out->status().device);
    EXPECT_TRUE(out->mixer()->has_sound(1)) << "the looping tone was lost";
    const auto tone = find_tone(recorded, 0, rate / 4, rate, 0.25F);
    ASSERT_TRUE(tone.has_value()) << recorded.size() / 2 << " frames recorded on the new sink";
    EXPECT_NEAR(tone.value_or(Onset{}).hz, 1000.0, 5.0);
    EXPECT_NEAR(tone.value_or(Onset{}).amplitude, 0.5, 0.05);
    // A hang, not a speed: the device's own calls take a few ms at most.
    EXPECT_LT(frames.longest(), 200ms);
    EXPECT_FALSE(frames.clock_went_backwards());
  }

  // No sink at all: nothing opens, the mixer still plays sounds out.
  ASSERT_TRUE(pactl({"unload-module", "module-null-sink"}));
  const auto out = open_audio_output({.retry_interval = 300ms, .stall_limit = 500ms});
  EXPECT_FALSE(out->status().device);
  const std::uint32_t silent_rate = out->format().sample_rate;
  out->mixer()->add_sound(out->clock(), 1, sine(1000, 0.1, silent_rate, 0.5F), 1, false, false, 0,
                          1);
  EXPECT_TRUE(wait_until([&] { return out->mixer()->voice_count() == 0; }, 2'000ms))
      << "a sound without a device never ended";
  EXPECT_TRUE(wait_until([&] { return out->status().attempts >= 3; }, 5'000ms));
  EXPECT_EQ(out->status().opened, 0U);

  ASSERT_TRUE(load_sink("pondel_null"));
  Recording recording(std::string(dir) + "/back.f32", server);
  ASSERT_TRUE(recording.started());
  ASSERT_TRUE(wait_until([&] { return out->status().device; }, 10'000ms))
      << "the output never opened the sink that came";
  EXPECT_TRUE(recording.wait_streaming());
  out->mixer()->add_sound(out->clock(), 2, sine(1000, 0.5, out->format().sample_rate, 0.5F), 1,
                          true, false, 0, 1);
  std::this_thread::sleep_for(1'000ms);
  const std::vector<float> recorded = recording.finish();
  const auto tone = find_tone(recorded, 0, rate / 4, rate, 0.25F);
  ASSERT_TRUE(tone.has_value()) << recorded.size() / 2 << " frames recorded";
  EXPECT_NEAR(tone.value_or(Onset{}).hz, 1000.0, 5.0);
}

}  // namespace
}  // namespace media
