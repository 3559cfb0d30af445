// The process-level half of start-up, before any window exists: the
// environment, the console and DPI awareness, the command line, the
// character, the debug log, instance control and the single instance, the
// data folder, the crash machinery, the settings and the installed
// location, in that order.
//
// Threads: the main thread, once.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/character.hpp"
#include "shell/command_line.hpp"
#include "shell/environment.hpp"
#include "shell/paths.hpp"
#include "shell/settings.hpp"
#include "shell/watchdog.hpp"

namespace win {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;

// Who this process is, what this run was asked to do, and what the one
// instance holds for the life of the process.
struct Process {
  // Every lookup after the start reads this snapshot.
  shell::Environment env;
  bool debug = false;
  shell::LaunchOptions options;
  std::string executable;
  std::optional<std::string> executable_folder;
  shell::Character character;
  shell::InstanceNames names;
  std::string base_folder;
  std::string data_folder;

  HANDLE instance_mutex = nullptr;
  std::filesystem::path data;  // the data folder, made once this is the one instance
  std::unique_ptr<shell::Watchdog> watchdog;
  double session_start = 0;
  std::filesystem::path settings_path;
  shell::LoadedSettings loaded;
  bool installed = false;
};

// The process-level steps in their order; the exit code instead when the
// start ends in one of them (no character, instance control, another
// instance running). No exit writes the settings.
std::expected<Process, int> start_process();

// A file of the data folder, its name in UTF-8.
std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name);

}  // namespace win
