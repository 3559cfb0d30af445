#include "entry.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app_updater.hpp"
#include "app_windows.hpp"
#include "base/utf8_path.hpp"
#include "loop_host.hpp"
#include "net/http.hpp"
#include "player/open.hpp"
#include "shell/analytics.hpp"
#include "shell/app.hpp"
#include "shell/character.hpp"
#include "shell/command_line.hpp"
#include "shell/crash.hpp"
#include "shell/log.hpp"
#include "shell/message_loop.hpp"
#include "shell/open_at_login.hpp"
#include "shell/paths.hpp"
#include "shell/rescue.hpp"
#include "shell/settings.hpp"
#include "update/build.hpp"
#include "update/updater.hpp"
#include "win_update/start_installer.hpp"
#include "windows/crash_hooks.hpp"
#include "windows/desktop.hpp"
#include "windows/instance.hpp"
#include "windows/menu.hpp"
#include "windows/menu_command.hpp"
#include "windows/messages.hpp"
#include "windows/registry.hpp"
#include "windows/startup.hpp"
#include "windows/tray.hpp"

namespace win {

namespace {

// The instance-control waits: a previous process shutting down, or the
// running one asked to quit.
constexpr DWORD instance_wait_ms = 60'000;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;

// The data folder, created with its parents each time it is asked for; a
// failure shows later, when its files cannot be written.
std::filesystem::path data_folder_path(const std::string& data_folder) {
  std::filesystem::path folder = base::path_from_utf8(data_folder);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name) {
  return folder / base::path_from_utf8(name);
}

struct Started {
  shell::Environment env;
  bool debug = false;
  shell::LaunchOptions options;
  std::string executable;
  std::optional<std::string> executable_folder;
  shell::Character character;
  shell::InstanceNames names;
  std::string base_folder;
  std::string data_folder;
};

std::unique_ptr<shell::Analytics> start_analytics(const Started& s, shell::Settings& settings,
                                                  bool installed, double session_start) {
  shell::AnalyticsConfig config;
  config.ingest_url = std::string(shell::build_ingest_url());
  config.project_key = std::string(shell::build_project_key());
  // Its presence, whatever the value, opts out.
  config.opted_out = s.env.get("PONDEL_TELEMETRY_DISABLED").has_value();
  config.wake = [] { wake(); };
  shell::UuidSource uuids;
  shell::SessionFacts facts{s.character.name,
                            s.character.canvas_id,
                            s.character.version,
                            shell::build_text(s.character),
                            shell::device_id_or_new(settings.analytics_device_id, uuids),
                            installed};
  settings.analytics_device_id = facts.device_id;
  auto analytics = std::make_unique<shell::Analytics>(std::move(config), facts, session_start);
  analytics->track_launch(settings.analytics_version, s.options.installed);
  settings.analytics_version = s.character.version;
  return analytics;
}

std::optional<std::string> env_value(const shell::Environment& env, std::string_view name) {
  if (auto value = env.get(name)) return std::string(*value);
  return std::nullopt;
}

void log_update(std::string_view message) {
  shell::log("app", message);
}

// None when updates are off; the set-up says why in the log either way.
std::unique_ptr<shell::AppUpdater> start_updater(const Started& s, bool installed,
                                                 const std::filesystem::path& data) {
  update::UpdateInputs inputs;
  inputs.installed = installed;
  inputs.updates = env_value(s.env, "APP_UPDATES");
  inputs.feed_url = env_value(s.env, "APP_FEED_URL");
  inputs.idle = env_value(s.env, "APP_UPDATE_IDLE_SECONDS");
  inputs.build_feed_url = std::string(update::build_feed_url());
  inputs.build_public_key = std::string(update::build_public_key());
  inputs.running_version = s.character.version;
  inputs.download_folder = data / "updates";
  const update::UpdateSetup setup = update::configure_updates(inputs);
  for (const std::string& line : setup.lines)
    shell::log("app", line);
  if (!setup.config) return nullptr;
  auto updater = std::make_unique<update::Updater>(*setup.config, net::shared_http_client(),
                                                   log_update, [] { wake(); });
  return std::make_unique<AppUpdaterAdapter>(
      std::move(updater), [] { return idle_seconds(); }, win_update::start_installer, log_update);
}

std::unique_ptr<player::Player> open_character_player(const Started& s, std::uint32_t side,
                                                      bool sound_on) {
  player::OpenSettings open;
  open.canvas = player::built_in_canvas_settings(s.character.canvas_id, s.character.app_key);
  const shell::Environment* env = &s.env;
  open.environment = [env](std::string_view name) -> std::optional<std::string> {
    if (auto value = env->get(name)) return std::string(*value);
    return std::nullopt;
  };
  open.base = base::path_from_utf8(s.base_folder);
  open.width = side;
  open.height = side;
  open.sound_on = sound_on;
  open.wake = [] { wake(); };
  return std::make_unique<player::Player>(player::open_player(open));
}

}  // namespace

int run_app() {
  Started s;

  // 1. The environment, once; every later lookup reads this snapshot.
  std::optional<shell::Environment> env = environment_snapshot();
  if (!env) {
    shell::log("app", "cannot start: the system gave no environment block");
    return exit_failed;
  }
  s.env = std::move(*env);
  s.debug = s.env.switched_on("APP_DEBUG");

  // 2, 3. The console of whoever started us, and DPI awareness before any window.
  if (s.debug) attach_parent_console();
  become_per_monitor_dpi_aware();

  // 4. The command line.
  const std::vector<std::string> arguments = shell::split_command_line(command_line());
  s.options = shell::read_launch_options(arguments);
  s.executable = executable_path();
  s.executable_folder = shell::executable_folder(s.executable);

  // 5. Which character this is.
  std::optional<std::filesystem::path> character_file;
  if (s.executable_folder) {
    character_file =
        base::path_from_utf8(shell::join_path(*s.executable_folder, shell::character_file_name));
  }
  auto character = shell::load_character(character_file);
  if (!character) {
    show_start_error("This app is missing its character.\n\n" + character.error().message);
    return exit_failed;
  }
  s.character = std::move(*character);
  s.names = shell::instance_names(s.character.bundle_id);
  s.base_folder = shell::base_folder(s.env, temp_folder());
  s.data_folder = shell::data_folder(s.base_folder, s.character.bundle_id);

  // 6. The debug log.
  if (s.debug) {
    const auto opened = shell::debug_log().open_file(
        file_in(data_folder_path(s.data_folder), shell::debug_log_name));
    if (!opened) shell::log("app", "debug log: " + opened.error());
  }

  // 7. An installer asks the running instance to quit, and waits for it to end.
  if (s.options.quit_running) {
    quit_running(s.names.control_class, shell::quit_request_code(*s.options.quit_running),
                 instance_wait_ms);
    return exit_ok;
  }

  // 8. A restarted or updated instance lets the old process finish first.
  if (s.options.restarted && s.options.restarted->process_id) {
    wait_for_process(*s.options.restarted->process_id, instance_wait_ms);
  }

  // 9. One instance per character.
  InstanceLock lock = lock_instance(s.names.mutex);
  if (lock.error) shell::log("app", "single instance: " + lock.error->message);
  if (lock.already_running) {
    post_to_running(s.names.control_class, wm_app_launched, 0);
    return exit_ok;
  }

  // 10. The crash machinery.
  const std::filesystem::path data = data_folder_path(s.data_folder);
  shell::configure_rescue({file_in(data, shell::crash_file_name),
                           base::path_from_utf8(s.executable), test_stops_allowed(s.debug)});
  install_crash_hooks();
  std::unique_ptr<shell::Watchdog> watchdog = start_watchdog();

  // 11. The session starts; the settings (any failure gives the defaults).
  const double session_start = shell_now();
  const std::filesystem::path settings_path = file_in(data, shell::settings_file_name);
  shell::LoadedSettings loaded = shell::load_settings(
      settings_path,
      [](std::chrono::milliseconds wait) { Sleep(static_cast<DWORD>(wait.count())); });
  shell::Settings settings = std::move(loaded.settings);

  // 12. The installed location.
  const std::vector<std::string> roots = shell::install_roots(s.base_folder, s.env);
  const bool installed = shell::compute_installed(s.executable, roots);

  // 13. The control window and its registrations.
  const std::filesystem::path exe_folder =
      s.executable_folder ? base::path_from_utf8(*s.executable_folder) : std::filesystem::path();
  const AppWindows* menu_windows = nullptr;
  std::unique_ptr<DesktopWatch> watch;
  std::unique_ptr<TrayIcon> tray;
  RegistryStartupEntries startup_entries;
  DesktopParts parts;
  parts.add_tray_icon = [&tray] {
    if (tray) tray->add_again();
  };
  parts.remove_tray_icon = [&tray] {
    if (tray) tray->remove();
    publish_tray_window(nullptr);
  };
  parts.register_display_notification = [&watch] {
    if (watch) watch->register_display_notification();
  };
  parts.open_menu = [&](bool from_tray) {
    if (menu_windows) {
      win::show_menu(shell::thread_app(), {menu_windows->control(), menu_windows->character()},
                     startup_entries, from_tray);
    }
  };
  parts.control_message = [](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (message != wm_app_rescue_test) return std::nullopt;
    rescue_test_stop(wparam);
    return 0;
  };
  AppWindows windows({s.names.control_class, s.names.character_class, s.character.name},
                     std::move(parts), s.debug);
  if (auto made = windows.create_control_window(); !made) {
    shell::log("app", "cannot start: " + made.error().message);
    return exit_failed;
  }
  menu_windows = &windows;
  watch = std::make_unique<DesktopWatch>(windows.control());

  // 14. Analytics, updates and the previous run's crash.
  std::unique_ptr<shell::Analytics> analytics =
      start_analytics(s, settings, installed, session_start);
  std::unique_ptr<shell::AppUpdater> updater = start_updater(s, installed, data);
  if (auto crash = shell::take_unreported_crash(file_in(data, shell::crash_file_name))) {
    analytics->track_crash(*crash);
  }

  // 15. The tray icon; other threads may wake the loop from here on.
  tray = std::make_unique<TrayIcon>(windows.control(), s.character.name, exe_folder);
  publish_tray_window(windows.control());
  publish_control_window(windows.control());

  // 16. The character window's class.
  HICON large_icon = load_icon(32, exe_folder);
  HICON small_icon = load_icon(16, exe_folder);
  windows.register_character_class(large_icon, small_icon);

  // 17. Open at login for an installed copy, once; the settings file exists from here on.
  win::apply_open_at_login_default(settings, installed, startup_entries, s.character.name,
                                   s.executable);
  if (!loaded.unreadable) {
    if (auto written = shell::write_settings(settings, settings_path); !written) {
      shell::log("app", "settings: " + written.error());
    }
  }

  // 18. The app state, the window, the player, the loop.
  const bool sound_on = settings.sound != shell::Sound::off;
  shell::AppConfig config{s.character,  std::move(settings), settings_path,
                          s.executable, s.options.installed, s.debug,
                          std::nullopt, loaded.unreadable};
  shell::AppSlot& slot = shell::thread_app();
  slot.put(std::make_unique<shell::AppState>(std::move(config), windows, std::move(analytics),
                                             std::move(updater)));
  if (auto app = slot.borrow()) {
    const shell::Placement placement = (*app)->placement();
    if (auto made = windows.create_character_window(placement); !made) {
      shell::log("app", "cannot create the window: " + made.error().message);
    } else {
      (*app)->window_created(placement);
      (*app)->attach_player(
          open_character_player(s, static_cast<std::uint32_t>(placement.side), sound_on),
          shell_now());
    }
  }

  std::string_view reason;
  {
    LoopHost loop(windows, s.debug);
    if (s.debug && !loop.has_timer()) {
      shell::log("app", "no high-resolution timer: the loop waits in milliseconds");
    }
    reason = shell::run_message_loop(loop, shell::thread_commands(), shell::rescue_state());
  }
  shell::quit(slot, reason, shell_now());

  publish_control_window(nullptr);
  tray.reset();
  watch.reset();
  watchdog.reset();
  if (large_icon != nullptr) DestroyIcon(large_icon);
  if (small_icon != nullptr) DestroyIcon(small_icon);
  if (lock.mutex != nullptr) CloseHandle(lock.mutex);
  return exit_ok;
}

}  // namespace win
