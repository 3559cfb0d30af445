// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace shell::test {

class TempFolder {
 public:
  TempFolder() : path_(fresh_path()) {
    // An earlier process with the same id may have left a folder of this name, and
    // create_directories would accept it with its old files.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  static std::filesystem::path fresh_path() {
    // Shared by all folders of the process; the process id in the name keeps parallel test
    // processes apart.
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("pondel-shell-" + std::to_string(platform::process_id()) + "-" +
            std::to_string(counter++));
  }

  std::filesystem::path path_;
};

}  // namespace shell::test
