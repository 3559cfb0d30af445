// The download sink as the HTTP client drives it: a head, then the body in
// pieces.
#include "net/file_download.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/random.hpp"

namespace {

namespace fs = std::filesystem;
using Refusal = net::FileDownload::Refusal;

// Each test gets a folder of its own under the system's temporary directory, made in the
// constructor and removed in the destructor. The random suffix keeps parallel runs apart, so a
// test may use fixed file names.
class FileDownloadTest : public ::testing::Test {
 public:
  FileDownloadTest(const FileDownloadTest&) = delete;
  FileDownloadTest& operator=(const FileDownloadTest&) = delete;

 protected:
  FileDownloadTest()
      : folder_(fs::temp_directory_path() / ("pondel-download-" + platform::random_hex16())) {
    fs::create_directories(folder_);
  }
  ~FileDownloadTest() override {
    // The error_code overload reports a failed removal here instead of throwing, which would end
    // the process from inside a destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Feeds the head and then `pieces` while the sink takes them; true when it
  // took everything.
  static bool feed(net::FileDownload& sink, net::HttpHead head,
                   const std::vector<std::string>& pieces) {
    // A refused head ends the transfer before any piece is offered. finish() is left to the
    // caller, so a test can look at the sink in between.
    if (!sink.on_head(head)) return false;
    for (const std::string& piece : pieces) {
      if (!sink.on_body(std::as_bytes(std::span(piece)))) return false;
    }
    return true;
  }

  fs::path file() const { return folder_ / "x.part"; }

  fs::path folder_;
};

TEST_F(FileDownloadTest, WritesTheWholeBodyAcrossWriteBlocks) {
  // Pieces as curl hands them over, past the sink's 64 KiB write block.
  const std::string piece(16'384, 'a');
  // Nine pieces make 147,456 bytes: two full blocks of 65,536 and a rest of 16,384, so the content
  // check also covers a last block that is only partly filled.
  const std::vector<std::string> pieces(9, piece);
  const std::uint64_t total = piece.size() * pieces.size();
  net::FileDownload sink(file(), {.max_bytes = total, .exact = true});
  ASSERT_TRUE(feed(sink, {200, total}, pieces));
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(sink.refusal(), Refusal::none);
  EXPECT_EQ(sink.received(), total);
  EXPECT_EQ(platform::read_file(file()).value_or(""), std::string(total, 'a'));
  // Discarding removes the file even after a successful finish().
  sink.discard();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(FileDownloadTest, RefusesWhatItMustNotKeep) {
  struct Case {
    const char* what;
    net::FileDownload::Limits limits;
    net::HttpHead head;
    std::vector<std::string> pieces;
    Refusal refusal;
    // Whether the file exists after feeding and before discard(). A refusal decided on the head
    // leaves none; one decided on the body comes when the file is already there.
    bool file_made;
  };
  // The head holds the status and the announced length, nullopt when none was announced. In the
  // unannounced case with limit 10, "abcdef" brings 6 bytes and fits, then "ghijk" would make 11
  // and is refused.
  const Case cases[] = {
      {"a status outside 200 to 299", {10}, {404, 3}, {"abc"}, Refusal::status, false},
      {"a redirect's status", {10}, {302, std::nullopt}, {}, Refusal::status, false},
      {"an announced length past the limit", {10}, {200, 11}, {}, Refusal::too_long, false},
      {"a body past the limit",
       {10},
       {200, std::nullopt},
       {"abcdef", "ghijk"},
       Refusal::too_long,
       true},
      {"exact, another length announced",
       {.max_bytes = 10, .exact = true},
       {200, 9},
       {},
       Refusal::wrong_length,
       false},
      {"exact, a longer body unannounced",
       {.max_bytes = 3, .exact = true},
       {200, std::nullopt},
       {"abcd"},
       Refusal::too_long,
       true},
      {"any status from 200 to 299", {10}, {203, 3}, {"abc"}, Refusal::none, true},
  };
  for (const Case& c : cases) {
    net::FileDownload sink(file(), c.limits);
    EXPECT_EQ(feed(sink, c.head, c.pieces), c.refusal == Refusal::none) << c.what;
    EXPECT_EQ(sink.refusal(), c.refusal) << c.what;
    EXPECT_EQ(fs::exists(file()), c.file_made) << c.what;
    EXPECT_LE(sink.received(), c.limits.max_bytes) << c.what;
    // All cases share one file name, and an existing file is refused with cannot_create, so a
    // leftover here would spoil the next case.
    sink.discard();
    EXPECT_FALSE(fs::exists(file())) << c.what;
  }
}

TEST_F(FileDownloadTest, AFileThatCannotBeMadeStopsTheTransfer) {
  // The folder "missing" is never made, so creating the file in it must fail.
  net::FileDownload sink(folder_ / "missing" / "x.part", {10});
  EXPECT_FALSE(sink.on_head({200, 3}));
  EXPECT_EQ(sink.refusal(), Refusal::cannot_create);
  EXPECT_FALSE(sink.file_error().empty());
  // After a refused head finish() must fail too, so the result cannot pass for an empty download.
  EXPECT_FALSE(sink.finish());

  // The temporary name is new each time: one already there is never written over.
  ASSERT_TRUE(platform::write_file_atomically(file(), "kept"));
  net::FileDownload taken(file(), {10});
  EXPECT_FALSE(taken.on_head({200, 3}));
  EXPECT_EQ(taken.refusal(), Refusal::cannot_create);
  EXPECT_EQ(platform::read_file(file()).value_or(""), "kept");
}

}  // namespace
