// Small file helpers for the player's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/random.hpp"

namespace pondel_test {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  // The random part of the name keeps tests that run at the same time out of each other's folders.
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("pondel-test-" + platform::random_hex16())) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // Taking the error code keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The parent folder must exist already, since the stream creates only the file; binary mode keeps
// line ends unchanged on Windows.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists direct entries only, subfolders included; a missing folder gives an empty set, because the
// iterator then starts at its end.
inline std::set<std::string> names(const std::filesystem::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

}  // namespace pondel_test
