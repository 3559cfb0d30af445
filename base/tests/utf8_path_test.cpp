#include "base/utf8_path.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A user folder with letters outside ASCII (and outside any one ANSI code
// page) must work end to end: create, list, read back by the listed name.
TEST(Utf8Path, NamesOutsideAsciiSurviveTheFileSystem) {
  const fs::path dir = fs::temp_directory_path() / "pondel-utf8-path-test";
  std::error_code ec;
  fs::remove_all(dir, ec);
  const std::string folder = "Jos\xc3\xa9 \xd0\x96\xe2\x82\xac";     // José Ж€
  const std::string name = "clip \xe6\x97\xa5\xf0\x9f\x90\xbe.mp4";  // 日 and a paw
  const fs::path file = dir / base::path_from_utf8(folder) / base::path_from_utf8(name);
  fs::create_directories(file.parent_path());
  { std::ofstream(file, std::ios::binary) << "bytes"; }

  std::string listed;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    listed = base::utf8_from_path(entry.path().filename());
  }
  EXPECT_EQ(listed, name);

  const std::string whole = base::utf8_from_path(file);
  EXPECT_NE(whole.find(folder), std::string::npos);
  std::string got;
  std::ifstream(base::path_from_utf8(whole), std::ios::binary) >> got;
  EXPECT_EQ(got, "bytes");
  fs::remove_all(dir, ec);
}

}  // namespace
