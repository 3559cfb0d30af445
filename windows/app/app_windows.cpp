/*
 * Owns the app's two windows: a hidden control window for system, tray and app messages, and the
 * visible character window that is drawn, moved and dragged. Each window carries a pointer to the
 * AppWindows object, through which the static procedures reach the member handlers. Handlers
 * borrow the thread's app state for direct calls and queue notices or commands for the rest. A
 * borrow can fail when a message arrives while the state is in use, and each handler must cope
 * with that.
 */
#include "app_windows.hpp"

#include <utility>

#include <dwmapi.h>
#include <wtsapi32.h>

#include "platform/clock.hpp"
#include "shell/log.hpp"
#include "windows/desktop.hpp"
#include "windows/menu.hpp"
#include "windows/messages.hpp"
#include "windows/monitors.hpp"
#include "windows/sdk_gaps.hpp"
#include "windows/text.hpp"
#include "windows/tray.hpp"

namespace win {

namespace {

// A click does not activate the window, it has no taskbar button, it can be translucent, and it
// stays above ordinary windows.
constexpr DWORD character_ex_style =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;  // 0x08080088

// Finds the object behind a window. Both windows are created with this as their last argument,
// which arrives in WM_NCCREATE and is stored then. Some messages can come earlier; for those the
// result is null and the procedures fall back to the default handling.
AppWindows* windows_of(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries a pointer
    auto* self = static_cast<AppWindows*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return self;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): set at WM_NCCREATE above
  return reinterpret_cast<AppWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Where the pointer was when the current message was generated, so a press handled late still
// counts from the spot that was clicked.
shell::ScreenPoint message_position() {
  const DWORD at = GetMessagePos();
  // Both halves are signed: monitors left of or above the primary one.
  return {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
}

// Where the pointer is now; (0, 0) if the system does not tell.
shell::ScreenPoint cursor() {
  POINT at{};
  GetCursorPos(&at);
  return {at.x, at.y};
}

}  // namespace

double shell_now() {
  return platform::system_clock().now();
}

AppWindows::AppWindows(WindowNames names, DesktopParts parts, bool debug)
    : names_(std::move(names)), parts_(std::move(parts)), debug_(debug) {}

// The presenter lets go before its window is destroyed. DestroyWindow sends messages straight to
// the procedures, which still use this object, and works only on the thread that created the
// window.
AppWindows::~AppWindows() {
  presenter_.release();
  if (character_ != nullptr) DestroyWindow(character_);
  if (control_ != nullptr) DestroyWindow(control_);
}

// A real top-level window of zero size, never shown, because message-only windows do not receive
// broadcasts such as display changes or the taskbar's restart.
std::expected<void, SystemError> AppWindows::create_control_window() {
  const std::wstring klass = to_utf16(names_.control_class);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = control_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = klass.c_str();
  // Classes belong to the process; one made before (tests make the windows
  // again) serves as well.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(last_error());
  }
  // Set before the window exists, so no message can be compared with an unset value.
  taskbar_created_ = taskbar_created_message();
  control_ = CreateWindowExW(WS_EX_TOOLWINDOW, klass.c_str(), klass.c_str(), WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, wc.hInstance, this);
  if (control_ == nullptr) return std::unexpected(last_error());
  return {};
}

// Has to run before create_character_window. If the class already exists, the icons of its first
// registration stay in use.
void AppWindows::register_character_class(HICON large, HICON small) const {
  const std::wstring klass = to_utf16(names_.character_class);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;  // 80
  wc.lpfnWndProc = character_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = large;
  wc.hIconSm = small;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = klass.c_str();
  // A failure shows when the window cannot be created.
  RegisterClassExW(&wc);
}

std::expected<void, SystemError> AppWindows::create_character_window(
    const shell::Placement& placement) {
  const std::wstring klass = to_utf16(names_.character_class);
  const std::wstring title = to_utf16(names_.title);
  // Created hidden and square; show_window makes it visible.
  character_ = CreateWindowExW(character_ex_style, klass.c_str(), title.c_str(), WS_POPUP,
                               placement.origin.x, placement.origin.y, placement.side,
                               placement.side, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (character_ == nullptr) return std::unexpected(last_error());
  const DWORD corners = dwmwcp_do_not_round;
  // The results of both calls are ignored: a system that does not know an attribute refuses it,
  // and the window works without it.
  DwmSetWindowAttribute(character_, dwmwa_window_corner_preference, &corners, sizeof corners);
  const BOOL no_transitions = TRUE;
  DwmSetWindowAttribute(character_, DWMWA_TRANSITIONS_FORCEDISABLED, &no_transitions,
                        sizeof no_transitions);
  return {};
}

// --- shell::AppHost ---------------------------------------------------------

std::vector<shell::Monitor> AppWindows::monitors() {
  return collect_monitors();
}

shell::Rect AppWindows::window_rect() {
  RECT r{};
  // With no window, the rectangle stays all zero.
  if (character_ != nullptr) GetWindowRect(character_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void AppWindows::move_window(shell::Point origin) {
  if (character_ == nullptr) return;
  SetWindowPos(character_, nullptr, origin.x, origin.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void AppWindows::show_window() {
  if (character_ == nullptr) return;
  // Showing without activation leaves the keyboard focus where it was, but does not promise the
  // top place, hence the raise.
  ShowWindow(character_, SW_SHOWNOACTIVATE);
  raise_window();
}

// Other topmost windows can cover this one; inserting it again puts it at the front of that group
// without moving it or taking focus.
void AppWindows::raise_window() {
  if (character_ == nullptr) return;
  SetWindowPos(character_, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

// A request is good for one WM_MOUSELEAVE only, so it has to be made again for each visit of the
// pointer.
void AppWindows::track_leave() {
  if (character_ == nullptr) return;
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof track;  // 24
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = character_;
  TrackMouseEvent(&track);
}

bool AppWindows::cursor_over_window() {
  if (character_ == nullptr) return false;
  POINT at{};
  if (GetCursorPos(&at) == 0) return false;
  // Asks for the window actually at that point, so a spot covered by another window does not
  // count, as it would in a plain rectangle test.
  HWND under = WindowFromPoint(at);
  return under != nullptr && (under == character_ || GetAncestor(under, GA_ROOT) == character_);
}

std::expected<void, std::string> AppWindows::present(const media::FrameBuffer* picture) {
  // No window is not an error: a picture that comes after destroy_window is simply dropped.
  if (character_ == nullptr) return {};
  if (auto drawn = presenter_.present(character_, picture); !drawn) {
    return std::unexpected(drawn.error().message);
  }
  return {};
}

void AppWindows::destroy_window() {
  presenter_.release();
  if (character_ != nullptr) DestroyWindow(character_);
  // Cleared so that the other methods do nothing from here on and the destructor does not destroy
  // the window twice.
  character_ = nullptr;
}

bool AppWindows::full_screen_game() {
  // The qualifier matters: without it the name would find this method and recurse forever.
  return win::full_screen_game();
}

bool AppWindows::battery_saver() {
  return win::battery_saver();
}

void AppWindows::register_display_notification() {
  // Parts may be left empty, and calling an empty std::function throws.
  if (parts_.register_display_notification) parts_.register_display_notification();
}

void AppWindows::add_tray_icon() {
  if (parts_.add_tray_icon) parts_.add_tray_icon();
}

void AppWindows::remove_tray_icon() {
  if (parts_.remove_tray_icon) parts_.remove_tray_icon();
}

// --- Window procedures --------------------------------------------------------

LRESULT CALLBACK AppWindows::control_procedure(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  AppWindows* self = windows_of(window, message, lparam);
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_control(window, message, wparam, lparam);
}

LRESULT CALLBACK AppWindows::character_procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  AppWindows* self = windows_of(window, message, lparam);
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_character(window, message, wparam, lparam);
}

// Cases that return are final. Those that break, and unknown messages, go first to the optional
// control_message part and then to the system's default.
LRESULT AppWindows::on_control(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // Only agrees to the end of the session. Another program may still refuse, so nothing is
      // shut down yet.
      return TRUE;
    case WM_ENDSESSION:
      // FALSE means the session is not ending after all.
      if (wparam == FALSE) return 0;
      // Everything must be finished here, as Windows may end the process once this message is
      // answered. ExitProcess does not unwind the stack, so destructors of objects on it do not
      // run.
      shell::quit(shell::thread_app(), "session_end", shell_now());
      ExitProcess(0);
    case WM_DISPLAYCHANGE:
      shell::push_notice(shell::notice::DisplayChange{});
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_TIMER:
      if (wparam != menu_timer_id) break;
      // If the state is in use, this tick is skipped and a later timer message tries again.
      if (auto app = shell::thread_app().borrow()) (*app)->tick(shell_now());
      return 0;
    case WM_POWERBROADCAST:
      if (auto notice = power_.take(wparam, lparam)) shell::push_notice(*notice);
      return TRUE;
    case WM_WTSSESSION_CHANGE:
      if (auto notice = session_notice(wparam)) shell::push_notice(*notice);
      return 0;
    // Its arrival is the whole point: it ends the thread's wait for messages.
    case wm_app_wake:
      return 0;
    case wm_app_tray:
      // The low word holds the mouse message; releasing either button opens the menu.
      if (LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_RBUTTONUP) {
        shell::push_command(shell::ShellCommand::open_menu(true));
      }
      return 0;
    case wm_app_launched:
      shell::push_notice(shell::notice::LaunchedAgain{});
      return 0;
    case wm_app_quit_running:
      shell::push_command(shell::ShellCommand::quit_running(wparam == 1));
      return 0;
    default:
      // The number is registered at run time, so it cannot be a case label. Zero means
      // registration failed and must not match WM_NULL, which is also 0.
      if (message != 0 && message == taskbar_created_) {
        shell::push_notice(shell::notice::TaskbarCreated{});
        return 0;
      }
      break;
  }
  if (parts_.control_message) {
    if (auto handled = parts_.control_message(window, message, wparam, lparam)) return *handled;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Logs only a change into or out of dragging; moves between other states stay silent.
void AppWindows::log_drag(shell::DragState before, shell::DragState after) const {
  if (!debug_ || before == after) return;
  if (after == shell::DragState::dragging) {
    shell::log("app", "pointer: carried (behavior::heldContact on)");
  } else if (before == shell::DragState::dragging) {
    shell::log("app", "pointer: put down (behavior::heldContact off)");
  }
}

LRESULT AppWindows::on_character(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // The click is still delivered, but the window does not become active.
      return MA_NOACTIVATE;
    case WM_CLOSE:
      // The default handling would destroy the window and leave character_ pointing at nothing.
      return 0;
    case WM_LBUTTONDOWN: {
      auto app = shell::thread_app().borrow();
      if (!app) return 0;
      RECT r{};
      GetWindowRect(window, &r);
      // With the capture, moves keep arriving when the pointer gets ahead of the window. It is
      // taken only if the app accepted the press.
      if ((*app)->press(message_position(), {r.left, r.top})) SetCapture(window);
      return 0;
    }
    case WM_MOUSEMOVE: {
      auto app = shell::thread_app().borrow();
      if (!app) return 0;
      const shell::DragState before = (*app)->drag_state();
      (*app)->move(cursor(), shell_now());
      log_drag(before, (*app)->drag_state());
      return 0;
    }
    case WM_LBUTTONUP: {
      auto app = shell::thread_app().borrow();
      if (!app) return 0;
      const shell::DragState before = (*app)->drag_state();
      // A release whose press was never taken, for instance because the borrow failed then, has
      // nothing to end.
      if (before == shell::DragState::idle) return 0;
      // The capture change this sends finds the state borrowed and is dropped.
      ReleaseCapture();
      (*app)->release(shell_now());
      log_drag(before, (*app)->drag_state());
      return 0;
    }
    // Something else took the capture in the middle of a drag. No button release may follow, so
    // the drag ends here; otherwise the character would stay stuck to the pointer.
    case WM_CAPTURECHANGED: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the window that takes the capture
      if (reinterpret_cast<HWND>(lparam) == window) return 0;
      auto app = shell::thread_app().borrow();
      if (!app) return 0;
      const shell::DragState before = (*app)->drag_state();
      (*app)->release(shell_now());
      log_drag(before, (*app)->drag_state());
      return 0;
    }
    case WM_MOUSELEAVE: {
      auto app = shell::thread_app().borrow();
      if (app) (*app)->left(shell_now());
      return 0;
    }
    case WM_RBUTTONUP: {
      auto app = shell::thread_app().borrow();
      // The borrow only tests that the state is free. The menu request is queued, not carried out
      // while the state is held.
      if (app) shell::push_command(shell::ShellCommand::open_menu(false));
      return 0;
    }
    case WM_DPICHANGED: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries the suggested rectangle
      const RECT& r = *reinterpret_cast<const RECT*>(lparam);
      const shell::Rect suggested{r.left, r.top, r.right, r.bottom};
      // The low word is the new horizontal DPI, which equals the vertical: 144 means a scale of
      // 150 %.
      const auto dpi = static_cast<std::uint32_t>(LOWORD(wparam));
      if (auto app = shell::thread_app().borrow()) {
        (*app)->dpi_changed(dpi, suggested);
      } else {
        // Windows sends this once: kept for the next tick instead of dropped.
        shell::push_notice(shell::notice::DpiChanged{dpi, suggested});
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace win
