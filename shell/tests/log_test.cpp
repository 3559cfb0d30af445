// The debug log: whole lines from many threads, the area prefix, the file.
#include "shell/log.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the folders apart when several test processes run at
    // once.
    folder_ = fs::temp_directory_path() /
              ("pondel-log-test-" + std::to_string(platform::process_id()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    // The stream is opened for update in binary, so it can be read back through the same handle
    // and newlines arrive as they were written.
    stream_ = std::tmpfile();
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, so there may be no stream to close.
    if (stream_ != nullptr) (void)std::fclose(stream_);
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(folder_, ec);
  }
  // What reached the stream that stands for standard error.
  std::string stream_text() {
    std::string text;
    // C asks for a flush or a repositioning between writing and reading an update stream; rewind
    // does that and goes back to the first byte.
    std::rewind(stream_);
    // Kept as an int, because a char could not tell the byte 0xFF from EOF.
    for (int c = std::fgetc(stream_); c != EOF; c = std::fgetc(stream_)) {
      text += static_cast<char>(c);
    }
    return text;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // The newline that ends the last line adds no empty element: "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }

  fs::path folder_;
  std::FILE* stream_ = nullptr;
};

TEST_F(LogTest, LinesCarryTheirAreaAndStayOneLine) {
  shell::DebugLog log(stream_);
  log.write("app", "cannot start: access denied");
  // Each CR and each LF becomes one space, so "\r\n" leaves two spaces before "third".
  log.write("analytics", "first\nsecond\r\nthird");
  log.write("rescue", "");
  EXPECT_EQ(stream_text(),
            "[app] cannot start: access denied\n"
            "[analytics] first second  third\n"
            "[rescue] \n");
}

TEST_F(LogTest, TheFileGetsTheSameLinesAppended) {
  const fs::path file = folder_ / "debug.log";
  // The line already in the file shows that open_file appends instead of truncating.
  platform::NewFile::create(file)->write(std::as_bytes(std::span(std::string_view("old\n"))));
  shell::DebugLog log(stream_);
  log.write("app", "before the file");
  ASSERT_TRUE(log.open_file(file));
  log.write("app", "with the file");
  log.close_file();
  log.write("app", "after the file");
  EXPECT_EQ(*platform::read_file(file), "old\n[app] with the file\n");
  EXPECT_EQ(stream_text(), "[app] before the file\n[app] with the file\n[app] after the file\n");
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsAnError) {
  shell::DebugLog log(stream_);
  // The parent folder does not exist, and the log is expected to report that instead of creating
  // it.
  const auto opened = log.open_file(folder_ / "missing" / "debug.log");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  log.write("app", "still written");
  EXPECT_EQ(stream_text(), "[app] still written\n");
}

TEST_F(LogTest, ThreadsNeverMixTheirLines) {
  const fs::path file = folder_ / "debug.log";
  shell::DebugLog log(stream_);
  ASSERT_TRUE(log.open_file(file));
  // Must stay below ten: the check below reads the thread's number from a single digit.
  constexpr int threads = 8;
  constexpr int per_thread = 400;
  std::vector<std::thread> writers;
  writers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    // The number is captured by value because the loop goes on changing t; the log is shared by
    // reference, which is the point of the test.
    writers.emplace_back([&log, t] {
      // Long enough that an unlocked write would be split.
      const std::string filler(300, static_cast<char>('a' + t));
      for (int i = 0; i < per_thread; ++i) {
        log.write("t" + std::to_string(t), std::to_string(i) + " " + filler);
      }
    });
  }
  for (std::thread& w : writers)
    w.join();
  log.close_file();

  for (const std::string& text : {stream_text(), *platform::read_file(file)}) {
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(threads) * per_thread);
    std::map<int, int> next;  // per thread, the next line number expected
    for (const std::string& line : got) {
      ASSERT_EQ(line.substr(0, 2), "[t");
      const int t = line[2] - '0';
      const std::string expected = "[t" + std::to_string(t) + "] " + std::to_string(next[t]) + " " +
                                   std::string(300, static_cast<char>('a' + t));
      // Comparing with the thread's own counter catches lost, doubled and reordered lines as well
      // as torn ones. How the threads interleave is left open.
      ASSERT_EQ(line, expected);
      ++next[t];
    }
  }
}

}  // namespace
