#include "process_start.hpp"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "app_windows.hpp"
#include "base/utf8_path.hpp"
#include "shell/crash.hpp"
#include "shell/log.hpp"
#include "shell/open_at_login.hpp"
#include "shell/rescue.hpp"
#include "windows/crash_hooks.hpp"
#include "windows/instance.hpp"
#include "windows/messages.hpp"
#include "windows/startup.hpp"

namespace win {

namespace {

// The instance-control waits: a previous process shutting down, or the
// running one asked to quit.
constexpr DWORD instance_wait_ms = 60'000;

// The data folder, created with its parents each time it is asked for; a
// failure shows later, when its files cannot be written.
std::filesystem::path data_folder_path(const std::string& data_folder) {
  std::filesystem::path folder = base::path_from_utf8(data_folder);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

bool read_environment(Process& p) {
  std::optional<shell::Environment> env = environment_snapshot();
  if (!env) {
    shell::log("app", "cannot start: the system gave no environment block");
    return false;
  }
  p.env = std::move(*env);
  p.debug = p.env.switched_on("APP_DEBUG");
  return true;
}

// With debugging on, standard error reaches whoever started us.
void attach_console_when_debugging(const Process& p) {
  if (p.debug) attach_parent_console();
}

void read_command_line(Process& p) {
  const std::vector<std::string> arguments = shell::split_command_line(command_line());
  p.options = shell::read_launch_options(arguments);
  p.executable = executable_path();
  p.executable_folder = shell::executable_folder(p.executable);
}

// Which character this is: a character.json beside the executable, else the
// built-in one; the names and folders follow from it. False once the user
// was told it is missing.
bool load_character(Process& p) {
  std::optional<std::filesystem::path> character_file;
  if (p.executable_folder) {
    character_file =
        base::path_from_utf8(shell::join_path(*p.executable_folder, shell::character_file_name));
  }
  auto character = shell::load_character(character_file);
  if (!character) {
    show_start_error("This app is missing its character.\n\n" + character.error().message);
    return false;
  }
  p.character = std::move(*character);
  p.names = shell::instance_names(p.character.bundle_id);
  p.base_folder = shell::base_folder(p.env, temp_folder());
  p.data_folder = shell::data_folder(p.base_folder, p.character.bundle_id);
  return true;
}

void open_debug_log(const Process& p) {
  if (!p.debug) return;
  const auto opened =
      shell::debug_log().open_file(file_in(data_folder_path(p.data_folder), shell::debug_log_name));
  if (!opened) shell::log("app", "debug log: " + opened.error());
}

// An installer asks the running instance to quit, and waits for it to end:
// true when this run was that request.
bool quit_running_instance(const Process& p) {
  if (!p.options.quit_running) return false;
  quit_running(p.names.control_class, shell::quit_request_code(*p.options.quit_running),
               instance_wait_ms);
  return true;
}

// A restarted or updated instance lets the old process finish first.
void wait_for_previous_process(const Process& p) {
  if (p.options.restarted && p.options.restarted->process_id) {
    wait_for_process(*p.options.restarted->process_id, instance_wait_ms);
  }
}

// One instance per character: false when another one runs, which was told
// to show itself.
bool claim_single_instance(Process& p) {
  InstanceLock lock = lock_instance(p.names.mutex);
  if (lock.error) shell::log("app", "single instance: " + lock.error->message);
  if (lock.already_running) {
    post_to_running(p.names.control_class, wm_app_launched, 0);
    return false;
  }
  p.instance_mutex = lock.mutex;
  return true;
}

void make_data_folder(Process& p) {
  p.data = data_folder_path(p.data_folder);
}

void start_crash_machinery(Process& p) {
  shell::configure_rescue({file_in(p.data, shell::crash_file_name),
                           base::path_from_utf8(p.executable), test_stops_allowed(p.debug)});
  install_crash_hooks();
  p.watchdog = start_watchdog();
}

// The session starts; any failure to read the settings gives the defaults.
void load_settings(Process& p) {
  p.session_start = shell_now();
  p.settings_path = file_in(p.data, shell::settings_file_name);
  p.loaded = shell::load_settings(p.settings_path, [](std::chrono::milliseconds wait) {
    Sleep(static_cast<DWORD>(wait.count()));
  });
}

void find_installed_location(Process& p) {
  const std::vector<std::string> roots = shell::install_roots(p.base_folder, p.env);
  p.installed = shell::compute_installed(p.executable, roots);
}

}  // namespace

std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name) {
  return folder / base::path_from_utf8(name);
}

std::expected<Process, int> start_process() {
  Process p;
  if (!read_environment(p)) return std::unexpected(exit_failed);
  attach_console_when_debugging(p);
  become_per_monitor_dpi_aware();
  read_command_line(p);
  if (!load_character(p)) return std::unexpected(exit_failed);
  open_debug_log(p);
  if (quit_running_instance(p)) return std::unexpected(exit_ok);
  wait_for_previous_process(p);
  if (!claim_single_instance(p)) return std::unexpected(exit_ok);
  make_data_folder(p);
  start_crash_machinery(p);
  load_settings(p);
  find_installed_location(p);
  return p;
}

}  // namespace win
