// Runs tools/canvas-server for one test: a real HTTP server on loopback,
// stopped when the fixture ends (and by itself after its lifetime).
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace pondel_test {

class CanvasServer {
 public:
  // `folder` is the character folder; `switches` are the server's options.
  CanvasServer(const std::filesystem::path& folder, std::vector<std::string> switches) {
    port_file_ = work_.path() / "port";
    log_ = work_.path() / "requests.log";
    std::vector<std::string> args = {PONDEL_PYTHON, PONDEL_CANVAS_SERVER,
                                     "--dir",       folder.string(),
                                     "--port-file", port_file_.string(),
                                     "--log",       log_.string(),
                                     "--lifetime",  "60"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 400 && pid_ > 0 && !std::filesystem::exists(port_file_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    port_ = read(port_file_);
  }
  ~CanvasServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  CanvasServer(const CanvasServer&) = delete;
  CanvasServer& operator=(const CanvasServer&) = delete;

  bool running() const { return !port_.empty(); }
  std::string base() const { return "http://127.0.0.1:" + port_; }
  std::string media(const std::string& name) const { return base() + "/media/" + name; }
  // Every request line the server saw so far.
  std::string log() const { return read(log_); }

 private:
  TempDir work_;
  std::filesystem::path port_file_;
  std::filesystem::path log_;
  std::string port_;
  pid_t pid_ = -1;
};

}  // namespace pondel_test
