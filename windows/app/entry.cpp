#include "entry.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_updater.hpp"
#include "app_windows.hpp"
#include "base/utf8_path.hpp"
#include "loop_host.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"
#include "player/open.hpp"
#include "process_start.hpp"
#include "shell/analytics.hpp"
#include "shell/app.hpp"
#include "shell/crash.hpp"
#include "shell/log.hpp"
#include "shell/message_loop.hpp"
#include "shell/rescue.hpp"
#include "shell/settings.hpp"
#include "update/build.hpp"
#include "update/updater.hpp"
#include "win_update/start_installer.hpp"
#include "windows/crash_hooks.hpp"
#include "windows/desktop.hpp"
#include "windows/menu_command.hpp"
#include "windows/message_wait.hpp"
#include "windows/messages.hpp"
#include "windows/registry.hpp"
#include "windows/tray.hpp"

namespace win {

namespace {

// The window-level parts the loop runs with, and the services the app state
// takes over. The windows' hooks reach the other parts through this record,
// so it stays where it was made.
struct Desktop {
  std::filesystem::path exe_folder;
  std::unique_ptr<DesktopWatch> watch;
  std::unique_ptr<TrayIcon> tray;
  RegistryStartupEntries startup_entries;
  // The character window class's icons, destroyed after the windows.
  Icon large_icon;
  Icon small_icon;
  std::unique_ptr<AppWindows> windows;
  std::unique_ptr<shell::Analytics> analytics;
  std::unique_ptr<shell::AppUpdater> updater;
  // The last run's crash, for the app state to report.
  std::optional<shell::Crash> unreported_crash;
  std::filesystem::path crash_path;
};

std::optional<std::string> env_value(const shell::Environment& env, std::string_view name) {
  if (auto value = env.get(name)) return std::string(*value);
  return std::nullopt;
}

void log_update(std::string_view message) {
  shell::log("app", message);
}

// What the control window does beside the table of its procedure: the tray
// icon, the menu, the display registration and the rescue's test stops.
DesktopParts desktop_parts(Desktop& d) {
  DesktopParts parts;
  parts.add_tray_icon = [&d] {
    if (d.tray) d.tray->add_again();
  };
  parts.remove_tray_icon = [&d] {
    if (d.tray) d.tray->remove();
    publish_tray_window(nullptr);
  };
  parts.register_display_notification = [&d] {
    if (d.watch) d.watch->register_display_notification();
  };
  parts.open_menu = [&d](bool from_tray) {
    if (d.windows) {
      win::show_menu(shell::thread_app(), {d.windows->control(), d.windows->character()},
                     d.startup_entries, from_tray);
    }
  };
  parts.control_message = [](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (message != wm_app_rescue_test) return std::nullopt;
    rescue_test_stop(wparam);
    return 0;
  };
  return parts;
}

// The hidden control window, then its session, display and foreground
// registrations. False when the window cannot be made.
bool make_control_window(Desktop& d, const Process& p) {
  d.exe_folder =
      p.executable_folder ? base::path_from_utf8(*p.executable_folder) : std::filesystem::path();
  auto windows = std::make_unique<AppWindows>(
      WindowNames{p.names.control_class, p.names.character_class, p.character.name},
      desktop_parts(d), p.debug);
  if (auto made = windows->create_control_window(); !made) {
    shell::log("app", "cannot start: " + made.error().message);
    return false;
  }
  d.windows = std::move(windows);
  d.watch = std::make_unique<DesktopWatch>(d.windows->control());
  return true;
}

// The launch events go out with this session; the device id and the version
// they count from are kept in the settings.
void start_analytics(Desktop& d, Process& p) {
  shell::AnalyticsConfig config;
  config.ingest_url = std::string(shell::build_ingest_url());
  config.project_key = std::string(shell::build_project_key());
  // Its presence, whatever the value, opts out.
  config.opted_out = p.env.get("PONDEL_TELEMETRY_DISABLED").has_value();
  config.wake = [] { wake(); };
  shell::Settings& settings = p.loaded.settings;
  shell::UuidSource uuids;
  shell::SessionFacts facts{p.character.name,
                            p.character.canvas_id,
                            p.character.version,
                            shell::build_text(p.character),
                            shell::device_id_or_new(settings.analytics_device_id, uuids),
                            p.installed};
  settings.analytics_device_id = facts.device_id;
  d.analytics = std::make_unique<shell::Analytics>(std::move(config), facts, p.session_start);
  d.analytics->track_launch(settings.analytics_version, p.options.installed);
  settings.analytics_version = p.character.version;
}

// None when updates are off; the set-up says why in the log either way.
void start_updater(Desktop& d, const Process& p) {
  update::UpdateInputs inputs;
  inputs.installed = p.installed;
  inputs.updates = env_value(p.env, "APP_UPDATES");
  inputs.feed_url = env_value(p.env, "APP_FEED_URL");
  inputs.idle = env_value(p.env, "APP_UPDATE_IDLE_SECONDS");
  inputs.build_feed_url = std::string(update::build_feed_url());
  inputs.build_public_key = std::string(update::build_public_key());
  inputs.running_version = p.character.version;
  inputs.download_folder = p.data / "updates";
  const update::UpdateSetup setup = update::configure_updates(inputs);
  for (const std::string& line : setup.lines)
    shell::log("app", line);
  if (!setup.config) return;
  auto updater = std::make_unique<update::Updater>(*setup.config, net::shared_http_client(),
                                                   log_update, [] { wake(); });
  const auto start_again = [executable = base::path_from_utf8(p.executable)] {
    return win::start_again(executable, {"--restarted", std::to_string(platform::process_id())});
  };
  d.updater = std::make_unique<AppUpdaterAdapter>(
      std::move(updater), [] { return idle_seconds(); }, win_update::start_installer, start_again,
      log_update);
}

// The app state sends it, and marks it reported once the host took it.
void report_previous_crash(Desktop& d, const Process& p) {
  d.crash_path = file_in(p.data, shell::crash_file_name);
  d.unreported_crash = shell::unreported_crash(d.crash_path);
}

// The tray icon; other threads may wake the loop from here on.
void add_tray_icon(Desktop& d, const Process& p) {
  d.tray = std::make_unique<TrayIcon>(d.windows->control(), p.character.name, d.exe_folder);
  publish_tray_window(d.windows->control());
  publish_control_window(d.windows->control());
}

void register_character_class(Desktop& d) {
  d.large_icon = load_icon(32, d.exe_folder);
  d.small_icon = load_icon(16, d.exe_folder);
  d.windows->register_character_class(d.large_icon.get(), d.small_icon.get());
}

// Open at login for an installed copy, once; the settings file exists from
// here on.
void apply_open_at_login_default(Desktop& d, Process& p) {
  win::apply_open_at_login_default(p.loaded.settings, p.installed, d.startup_entries,
                                   p.character.name, p.executable);
  if (!p.loaded.unreadable) {
    if (auto written = shell::write_settings(p.loaded.settings, p.settings_path); !written) {
      shell::log("app", "settings: " + written.error());
    }
  }
}

// The window-level steps in their order, after the process-level ones; the
// exit code instead when the control window cannot be made.
std::expected<std::unique_ptr<Desktop>, int> start_desktop(Process& p) {
  auto d = std::make_unique<Desktop>();
  if (!make_control_window(*d, p)) return std::unexpected(exit_failed);
  start_analytics(*d, p);
  start_updater(*d, p);
  report_previous_crash(*d, p);
  add_tray_icon(*d, p);
  register_character_class(*d);
  apply_open_at_login_default(*d, p);
  return d;
}

// The app state in the main thread's slot, over the windows; the settings,
// the analytics and the updater move into it.
void assemble_app_state(Desktop& d, Process& p) {
  shell::AppConfig config{p.character,  std::move(p.loaded.settings), p.settings_path,
                          p.executable, p.options.installed,          p.debug,
                          std::nullopt, p.loaded.unreadable};
  config.unreported_crash = std::move(d.unreported_crash);
  config.crash_path = d.crash_path;
  shell::thread_app().put(std::make_unique<shell::AppState>(
      std::move(config), *d.windows, std::move(d.analytics), std::move(d.updater)));
}

std::unique_ptr<player::Player> open_character_player(const Process& p, std::uint32_t side,
                                                      bool sound_on) {
  player::OpenSettings open;
  open.canvas = player::built_in_canvas_settings(p.character.canvas_id, p.character.app_key);
  const shell::Environment* env = &p.env;
  open.environment = [env](std::string_view name) { return env_value(*env, name); };
  open.base = base::path_from_utf8(p.base_folder);
  open.width = side;
  open.height = side;
  open.sound_on = sound_on;
  open.wake = [] { wake(); };
  return std::make_unique<player::Player>(player::open_player(open));
}

// The character window at the app state's placement, and the player in it.
// Without the window the loop runs on with no character.
void open_character(Desktop& d, const Process& p, bool sound_on) {
  auto app = shell::thread_app().borrow();
  if (!app) return;
  const shell::Placement placement = (*app)->placement();
  if (auto made = d.windows->create_character_window(placement); !made) {
    shell::log("app", "cannot create the window: " + made.error().message);
    return;
  }
  (*app)->window_created(placement);
  (*app)->attach_player(
      open_character_player(p, static_cast<std::uint32_t>(placement.side), sound_on), shell_now());
}

// Until the app quits; returns why.
std::string_view run_loop(Desktop& d, const Process& p) {
  LoopHost loop(*d.windows, p.debug);
  if (p.debug && !loop.has_timer()) {
    shell::log("app", "no high-resolution timer: the loop waits in milliseconds");
  }
  return shell::run_message_loop(loop, shell::thread_commands(), shell::rescue_state());
}

// After the quit sequence: what start-up made, the windows last.
void take_down(std::unique_ptr<Desktop> d, Process& p) {
  publish_control_window(nullptr);
  d->tray.reset();
  d->watch.reset();
  p.watchdog.reset();
  if (p.instance_mutex != nullptr) CloseHandle(p.instance_mutex);
}

}  // namespace

int run_app() {
  std::expected<Process, int> process = start_process();
  if (!process) return process.error();
  std::expected<std::unique_ptr<Desktop>, int> desktop = start_desktop(*process);
  if (!desktop) return desktop.error();

  Process& p = *process;
  Desktop& d = **desktop;

  const bool sound_on = p.loaded.settings.sound != shell::Sound::off;
  assemble_app_state(d, p);
  open_character(d, p, sound_on);
  const std::string_view reason = run_loop(d, p);
  shell::quit(shell::thread_app(), reason, shell_now());

  take_down(std::move(*desktop), p);
  return exit_ok;
}

}  // namespace win
