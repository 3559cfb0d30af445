/*
 * Tests the platform layer against the real clock, threads and file system. The atomic write tests
 * each work in a TempDir of their own and list the folder afterwards, so that a temporary file
 * left behind shows up as an extra name. The random tests check the shape of the texts and that
 * none repeats.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/thread.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  // The random suffix keeps test runs at the same time out of each other's folders.
  TempDir() : path_(fs::temp_directory_path() / ("pondel-platform-" + platform::random_hex16())) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    // With an error code remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty text, so a comparison with the expected content
// still fails.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Looks at the folder's direct entries only; the set makes the comparison independent of the order
// in which they are listed.
std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.insert(entry.path().filename().string());
  return out;
}

TEST(PlatformClock, MonotonicAndInSeconds) {
  const platform::Clock& clock = platform::system_clock();
  const double a = clock.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double b = clock.now();
  // Seconds, not ticks or milliseconds: a 30 ms sleep moves it by about 0.03
  // (the upper bound only catches a wrong unit).
  EXPECT_GE(b - a, 0.025);
  EXPECT_LT(b - a, 10.0);
  // Equal is allowed, since two readings in a row may fall on the same tick.
  EXPECT_GE(clock.now(), b);
}

TEST(PlatformThread, NamesTheCallingThread) {
  std::string seen;
  std::thread t([&] {
    platform::set_current_thread_name("pondel-decode");
    seen = platform::current_thread_name();
  });
  // The join comes before seen is read, as the other thread writes it without a lock.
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
  // Process ids are reused, so an earlier run that stopped halfway may have left a folder of this
  // name.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string bytes;
  // 7 and 256 share no factor, so each run of 256 steps goes through every byte value once: 0, 7,
  // 14 and so on.
  for (int i = 0; i < 200'000; ++i)
    bytes.push_back(static_cast<char>((i * 7) % 256));
  const fs::path named = dir / fs::path(u8"kl\u00e4ng-\u00e9t\u00e9.bin");
  std::ofstream(named, std::ios::binary) << bytes;
  std::ofstream(dir / "empty").close();

  const auto whole = platform::read_file(named);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, bytes);
  // No bytes is a valid result and must not be mistaken for a failure.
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

TEST(WriteFileAtomically, ReplacesAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(platform::write_file_atomically(target, "first"));
  // The target exists by now, so this write has to replace it rather than create it.
  ASSERT_TRUE(platform::write_file_atomically(target, std::string(200'000, 'x')));
  EXPECT_EQ(read(target), std::string(200'000, 'x'));
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"settings.json"});

  // A named temporary file that an interrupted write left behind is
  // replaced, and gone once the write is done.
  const fs::path temp = dir.path() / "settings.json.tmp";
  // Far longer than the 5 bytes written next, so any leftover content would show after "third".
  std::ofstream(temp, std::ios::binary) << std::string(10'000, 'y');
  ASSERT_TRUE(platform::write_file_atomically(target, "third", temp));
  EXPECT_EQ(read(target), "third");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(WriteFileAtomically, FailuresNameTheStepAndLeaveNoTemporary) {
  using Step = platform::WriteFailure::Step;
  TempDir dir;
  fs::create_directories(dir.path() / "taken" / "inside");  // a folder where the file should be
  struct Case {
    const char* what;
    fs::path target;
    fs::path temporary;
    Step step;
  };
  // The create cases fail because the temporary file's folder does not exist. The replace cases
  // write their file and fail only at the rename, which is tried five times, so each of them takes
  // about 300 ms.
  const Case cases[] = {
      {"no folder", dir.path() / "no" / "such" / "f", {}, Step::create},
      {"no folder for the named temporary", dir.path() / "f", dir.path() / "no" / "f.tmp",
       Step::create},
      {"a folder in the way", dir.path() / "taken", {}, Step::replace},
      {"a folder in the way, named temporary", dir.path() / "taken", dir.path() / "taken.tmp",
       Step::replace},
  };
  for (const Case& c : cases) {
    const auto failed = platform::write_file_atomically(c.target, "x", c.temporary);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().step, c.step) << c.what;
    EXPECT_FALSE(failed.error().text.empty()) << c.what;
    // Also shows that the missing folder "no" was not created along the way.
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"taken"}) << c.what;
  }
}

TEST(PlatformRandom, TextsOfTheirShapeAndNewEachTime) {
  std::set<std::string> seen;
  // Each round adds two texts, so 50 rounds without a repeat leave 100 in the set; a 16-character
  // text can never equal a 36-character one.
  for (int i = 0; i < 50; ++i) {
    const std::string hex = platform::random_hex16();
    ASSERT_EQ(hex.size(), 16u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    const std::string uuid = platform::random_uuid();
    ASSERT_EQ(uuid.size(), 36u);
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
    for (std::size_t at : {8, 13, 18, 23}) {
      EXPECT_EQ(uuid[at], '-') << uuid;
    }
    // Byte 6 starts at hex digit 12, and the two dashes before it move that to 14; byte 8 starts
    // at digit 16, moved to 19 by three.
    EXPECT_EQ(uuid[14], '4') << uuid;                                  // version 4
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);  // variant 10xx
    seen.insert(hex);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
