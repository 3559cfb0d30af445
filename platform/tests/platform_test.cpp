#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/thread.hpp"

namespace {

TEST(PlatformClock, MonotonicAndInSeconds) {
  const platform::Clock& clock = platform::system_clock();
  const double a = clock.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double b = clock.now();
  // Seconds, not ticks or milliseconds: a 30 ms sleep moves it by about 0.03
  // (the upper bound only catches a wrong unit).
  EXPECT_GE(b - a, 0.025);
  EXPECT_LT(b - a, 10.0);
  EXPECT_GE(clock.now(), b);
}

TEST(PlatformThread, NamesTheCallingThread) {
  std::string seen;
  std::thread t([&] {
    platform::set_current_thread_name("pondel-decode");
    seen = platform::current_thread_name();
  });
  t.join();
  EXPECT_EQ(seen, "pondel-decode");
  EXPECT_NE(platform::current_thread_name(), "pondel-decode");  // only that thread
}

// Whole files come back byte for byte (every byte value, larger than one read,
// a name outside ASCII); what is not a readable file fails with a text.
TEST(PlatformFiles, ReadsWholeFilesAndRefusesTheRest) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("pondel-platform-" + std::to_string(platform::process_id()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string bytes;
  for (int i = 0; i < 200'000; ++i)
    bytes.push_back(static_cast<char>((i * 7) % 256));
  const fs::path named = dir / fs::path(u8"kl\u00e4ng-\u00e9t\u00e9.bin");
  std::ofstream(named, std::ios::binary) << bytes;
  std::ofstream(dir / "empty");

  const auto whole = platform::read_file(named);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, bytes);
  const auto empty = platform::read_file(dir / "empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  for (const fs::path& bad : {dir / "missing", dir}) {
    const auto r = platform::read_file(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().empty()) << bad;
  }
  fs::remove_all(dir);
}

}  // namespace
