// The app state: everything the character's run remembers between window
// messages, and the one place that joins the shell's pieces with the player.
// It owns the settings (and writes them back), the character, the player,
// the controller, the pointer, the placement state (scale, window position
// rules), the desktop's state (desktop.hpp) and the analytics; it implements the tick's steps
// and the quit sequence. The Windows layer turns messages into calls here and
// carries out what `AppHost` asks; tests implement `AppHost` with a
// recording fake.
//
// Life: made at start-up after the settings were read; `window_created` once
// the character window exists (placement first asks `placement`), then
// `attach_player` with the opened player. Without a window the app runs on
// without player or controller: the tick returns an hour, the menu still
// works. `quit` ends it; afterwards only the destructor is called.
//
// Threads: the main thread only, for every member of AppState, AppSlot and
// the hosts (AppHost and AppUpdater are called back from inside AppState's
// operations, never from elsewhere). Other threads reach the loop only through
// their own channels and `wake()`; the watchdog reads only `RescueState`.
// Re-entrancy: an operation may call the host, whose Win32 calls may send
// messages back into the window procedures; those find the state borrowed
// (AppSlot) and drop the message, or push a notice or a command, which never
// waits.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/frame.hpp"
#include "player/player.hpp"
#include "shell/analytics.hpp"
#include "shell/character.hpp"
#include "shell/controller.hpp"
#include "shell/crash.hpp"
#include "shell/desktop.hpp"
#include "shell/loop_queues.hpp"
#include "shell/monitor.hpp"
#include "shell/placement.hpp"
#include "shell/pointer.hpp"
#include "shell/rescue.hpp"
#include "shell/settings.hpp"
#include "shell/tick.hpp"

namespace shell {

// What the app asks of the windowing system. All calls come from the main
// thread, from inside an AppState operation. Failures of moving, showing and
// raising are the system's to ignore.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // The monitors in enumeration order (monitor.hpp); may be empty.
  virtual std::vector<Monitor> monitors() = 0;
  // The character window's rectangle on the screen.
  virtual Rect window_rect() = 0;
  // Moves the character window's top left corner (no size, no z-order change).
  virtual void move_window(Point origin) = 0;
  // Shows the character window without activating it, then raises it.
  virtual void show_window() = 0;
  // Raises the character window to the top of the topmost band, not activated.
  virtual void raise_window() = 0;
  // Asks for a notice when the pointer leaves the character window.
  virtual void track_leave() = 0;
  // The window under the cursor is the character window, or its root is.
  virtual bool cursor_over_window() = 0;
  // Puts `picture` on the character window (the window takes its size);
  // null clears it. The error is the system's text.
  virtual std::expected<void, std::string> present(const media::FrameBuffer* picture) = 0;
  // Releases the presenter and destroys the character window (quit sequence).
  virtual void destroy_window() = 0;

  // A full-screen Direct3D application is in front; failures count as false.
  virtual bool full_screen_game() = 0;
  // The system's battery saver is on; failures count as false.
  virtual bool battery_saver() = 0;
  // Registers anew for the console display's state notices (after waking).
  virtual void register_display_notification() = 0;

  // The notification-area icon: added again after the taskbar came back;
  // removed in the quit sequence.
  virtual void add_tray_icon() = 0;
  virtual void remove_tray_icon() = 0;
};

// The updater's hand-offs, as the tick and the quit sequence call them. The
// updater may push ApplyUpdate onto `commands`.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // Takes a check's result, starts a check when due, and pushes ApplyUpdate
  // when a waiting update finds the user idle long enough.
  virtual void step(double now, CommandQueue& commands) = 0;
  // The next time `step` has work; none when nothing is scheduled.
  virtual std::optional<double> next_due() const = 0;
  // Quit sequence, last step: "quit" installs a waiting update quietly,
  // "update" installs it and starts the new version; other reasons nothing.
  virtual void at_quit(std::string_view reason) = 0;
};

struct AppConfig {
  Character character;
  Settings settings;
  std::filesystem::path settings_path;
  std::string executable_path;
  bool installed_launch = false;
  // APP_DEBUG is "1": every player report goes to the debug log.
  bool log_reports = false;
  // The controller's random seed; none: system_seed().
  std::optional<std::uint64_t> controller_seed;
  // The settings file exists but could not be read at start-up: this run
  // works with the defaults and never writes them over the user's file.
  // Each write looks at the file again; once it reads, the run takes its
  // settings with the members the run set laid over them (settings_over).
  bool settings_unreadable = false;
  // The last run's crash record, not reported yet: sent to analytics, and
  // marked reported in `crash_path` only once the host took the event (at
  // once when no analytics run).
  std::optional<Crash> unreported_crash{};
  std::filesystem::path crash_path{};
};

// The queues and process-wide records the app works with; by default the
// calling thread's queues and the process's rescue state.
struct AppLinks {
  NoticeQueue& notices = thread_notices();
  CommandQueue& commands = thread_commands();
  RescueState& rescue = rescue_state();
};

class AppState : private TickHost, private PointerWindow {
 public:
  // `analytics` may be null (no analytics at all) and `updater` too (no
  // updates). The host must outlive the state.
  AppState(AppConfig config, AppHost& host, std::unique_ptr<Analytics> analytics,
           std::unique_ptr<AppUpdater> updater, AppLinks links = {});
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- Start ---------------------------------------------------------------
  // Where the character window is to be created, from the monitors now.
  Placement placement();
  // The window exists as `placement` said: takes its scale, and remembers
  // the position when the placement asks for it (an installed launch).
  void window_created(const Placement& placement);
  // The opened player: fixes autoplay on, applies Sound, pauses it when the desktop is quiet,
  // makes the controller and shows the window (shown, then raised).
  void attach_player(std::unique_ptr<player::Player> player, double now);

  // --- The loop --------------------------------------------------------------
  // The tick's steps (tick.hpp), with this state as the host; returns the
  // delay in seconds within [0, 3600].
  double tick(double now);

  // --- Pointer messages ------------------------------------------------------
  // WM_LBUTTONDOWN at `at` with the window's top left corner at
  // `window_origin`. True when a press began (only with a player): the
  // window layer then captures the mouse.
  bool press(ScreenPoint at, ScreenPoint window_origin);
  // WM_MOUSEMOVE: the desktop is in use, then the pointer move; `cursor` is
  // the cursor's screen position.
  void move(ScreenPoint cursor, double now);
  // WM_LBUTTONUP while a press is under way (after releasing the capture),
  // or the capture went to another window.
  void release(double now);
  // WM_MOUSELEAVE.
  void left(double now);
  // A press or a carry is under way (the window layer releases its capture
  // on the button going up only then).
  DragState drag_state() const { return pointer_.drag_state(); }

  // WM_DPICHANGED with the new DPI (0 counts as 96) and the suggested
  // rectangle: the player's frame size follows; the window moves to the
  // rectangle's corner unless a press or a carry is under way. A message
  // that finds the state in use is pushed as notice::DpiChanged instead;
  // by the time it is handled the rectangle may be stale (a drag ended
  // meanwhile), so the new size is applied around where the window stands
  // and that position is remembered.
  void dpi_changed(std::uint32_t dpi, Rect suggested);

  // --- Desktop ---------------------------------------------------------------
  // One notice, as the tick hands them over: the desktop's state (desktop.hpp)
  // with what it asks carried out, the tray icon added again, a DPI change.
  void handle_notice(const DesktopNotice& notice) override;

  // --- Menu ------------------------------------------------------------------
  // Sound on (absent counts as on).
  bool sound_on() const;
  // The menu's Sound: the opposite of now, written to the settings, given to
  // the player, sent as the "sound" setting.
  void toggle_sound();
  // The menu switched open at login; `on` is the state in effect afterwards.
  void open_at_login_changed(bool on);
  // The menu is about to be tracked. The notices waiting are handled now, so
  // that a raise they ask for (the click on the tray made the taskbar the
  // foreground window) comes before the menu exists; until `menu_closed` a
  // show or raise is held back, since the menu's timer tick would otherwise
  // put the character above the menu that just opened.
  void menu_opening();
  // The menu closed: a show or raise held back meanwhile is done now, once.
  void menu_closed();

  // --- Quit ------------------------------------------------------------------
  // The quit sequence from its third step: the player closed, the window
  // destroyed, the tray icon removed, character_app_closed with `reason`
  // sent and flushed (at most 2 s), the settings written, the updater told.
  // The first two steps (the watchdog stops watching, the state taken out of
  // its slot) are quit() of AppSlot below.
  void quit(std::string_view reason, double now);

  // Writes the settings; a failure is logged as "[app] settings: ...".
  void save_settings();

  // --- What the state holds (for the window layer and tests) -----------------
  const Settings& settings() const { return settings_; }
  const Character& character() const { return character_; }
  double scale() const { return scale_; }
  bool has_player() const override { return player_ != nullptr; }
  player::Player* player() { return player_.get(); }
  const player::Player* player() const { return player_.get(); }
  const Controller* controller() const { return controller_ ? &*controller_ : nullptr; }
  const Analytics* analytics() const { return analytics_.get(); }
  bool installed_launch() const { return installed_launch_; }
  const std::string& executable_path() const { return executable_path_; }
  const DesktopFlags& desktop() const { return desktop_.flags(); }

 private:
  // The private members by the file that uses them; a member that several
  // use stands with the one that changes it.

  // app.cpp: the making, the start with a player, the menu, the settings.
  AppHost& host_;
  AppLinks links_;
  Character character_;
  Settings settings_;
  std::filesystem::path settings_path_;
  bool settings_unreadable_ = false;
  std::string executable_path_;
  bool installed_launch_ = false;
  bool log_reports_ = false;
  std::optional<std::uint64_t> controller_seed_;
  std::unique_ptr<player::Player> player_;
  bool player_closed_ = false;
  std::unique_ptr<PlayerPort> player_port_;  // the player as the controller drives it
  std::optional<Controller> controller_;
  std::unique_ptr<Analytics> analytics_;
  std::unique_ptr<AppUpdater> updater_;
  double now_ = 0;  // of the operation under way, for steps that take no time

  // app.cpp: a settings file that reads late, the last run's crash report
  // (marked reported once the host took it; looked at by the tick and at
  // quit).
  bool take_late_settings();
  void report_crash();
  void settle_crash_report();
  std::optional<Crash> unreported_crash_;
  std::filesystem::path crash_path_;
  std::optional<Receipt> crash_receipt_;

  // app_loop.cpp: the tick's steps (TickHost) and the controller's events.
  void updater_step(double now) override;
  bool player_frame(double now) override;
  bool take_redraw() override;
  void draw() override;
  void player_reports() override;
  std::optional<double> controller_due() const override;
  bool playing() const override { return desktop_.playing(); }
  bool battery_saver() override;
  void controller_tick(double now, bool quiet) override;
  PlayerPace player_pace() const override;
  void controller_events() override;
  void analytics_step(double now) override;
  LaterTimers later_timers() const override;
  void drain_controller_events();
  bool shell_started_ = false;

  // app_window.cpp: placement, keeping the window in sight, DPI (PointerWindow
  // in part).
  void show();
  void keep_on_screen() override;
  void remember_position() override;
  void remember_position_of(Rect window);
  void move_to(ScreenPoint origin) override;
  void track_leave() override;
  bool cursor_over_window() override;
  void apply_dpi(std::uint32_t dpi, Rect suggested);
  void apply_deferred_dpi(std::uint32_t dpi);
  bool window_ = false;  // the character window exists
  double scale_ = 1.0;

  // app_pointer.cpp: the pointer messages.
  void drain_events() override;
  PointerTarget pointer_target();
  Pointer pointer_;

  // app_desktop.cpp: the notices and the desktop's steps.
  void desktop_in_use();
  void carry_out(const DesktopSteps& steps);
  Desktop desktop_;
  bool redraw_ = false;  // asked by the desktop; taken by the tick
  bool menu_open_ = false;
  bool held_show_ = false;   // asked while the menu was open
  bool held_raise_ = false;  // likewise
};

// The main thread's app state behind its borrow flag: a window procedure or
// timer that finds it absent or in use does nothing.
class AppSlot {
 public:
  class Borrow {
   public:
    explicit Borrow(AppSlot& slot) : slot_(&slot) { slot.borrowed_ = true; }
    ~Borrow() {
      if (slot_ != nullptr) slot_->borrowed_ = false;
    }
    Borrow(Borrow&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    AppState& operator*() const { return *slot_->state_; }
    AppState* operator->() const { return slot_->state_.get(); }

   private:
    AppSlot* slot_;
  };

  void put(std::unique_ptr<AppState> state) { state_ = std::move(state); }
  // None when there is no state or it is in use.
  std::optional<Borrow> borrow();
  // Takes the state out; null when absent or in use.
  std::unique_ptr<AppState> take();
  bool in_use() const { return borrowed_; }

 private:
  std::unique_ptr<AppState> state_;
  bool borrowed_ = false;
};

// The calling thread's slot.
AppSlot& thread_app();

// The quit sequence: the watchdog stops watching, the state is taken out of
// its slot (when it is absent or in use nothing more happens), AppState::quit
// runs, and the state is dropped.
void quit(AppSlot& slot, std::string_view reason, double now, RescueState& rescue = rescue_state());

}  // namespace shell
