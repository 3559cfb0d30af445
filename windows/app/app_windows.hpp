// The main thread's two windows and what the app state asks of them: the
// hidden control window that receives everything but the pointer, and the
// layered top-most character window with its presenter. Window procedures
// turn messages into calls on the app state (shell/app.hpp), which they
// borrow from the main thread's slot; a message that finds the state in use
// is dropped with 0, except a DPI change, which is kept as a notice.
//
// The parts that live beside the windows (tray icon, menu, display
// registration, crash self-tests) plug in through `DesktopParts`; a part left
// empty does nothing.
//
// Threads: the main thread only, for every member.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "windows/desktop.hpp"
#include "windows/error.hpp"
#include "windows/presenter.hpp"

namespace win {

struct DesktopParts {
  std::function<void()> add_tray_icon;
  std::function<void()> remove_tray_icon;
  // The OpenMenu command; returns when the menu closed.
  std::function<void(bool from_tray)> open_menu;
  std::function<void()> register_display_notification;
  // A control window message the table does not handle (WM_APP_RESCUE_TEST
  // among them); none: DefWindowProcW.
  std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> control_message;
};

struct WindowNames {
  std::string control_class;  // also the control window's title
  std::string character_class;
  std::string title;  // the character's name
};

class AppWindows final : public shell::AppHost {
 public:
  AppWindows(WindowNames names, DesktopParts parts, bool debug);
  ~AppWindows() override;
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // Registers the control window's class and creates the window, never shown.
  std::expected<void, SystemError> create_control_window();
  // The character window's class, with the icons at 32 and 16 pixels.
  void register_character_class(HICON large, HICON small) const;
  // At the placement's origin and side; not shown yet (the app state shows it
  // once the player exists).
  std::expected<void, SystemError> create_character_window(const shell::Placement& placement);

  HWND control() const { return control_; }
  HWND character() const { return character_; }
  const DesktopParts& parts() const { return parts_; }
  bool debug() const { return debug_; }

  // UpdateLayeredWindow calls so far.
  std::uint64_t draws() const { return presenter_.updates(); }

  // shell::AppHost
  std::vector<shell::Monitor> monitors() override;
  shell::Rect window_rect() override;
  void move_window(shell::Point origin) override;
  void show_window() override;
  void raise_window() override;
  void track_leave() override;
  bool cursor_over_window() override;
  std::expected<void, std::string> present(const media::FrameBuffer* picture) override;
  void destroy_window() override;
  bool full_screen_game() override;
  bool battery_saver() override;
  void register_display_notification() override;
  void add_tray_icon() override;
  void remove_tray_icon() override;

 private:
  static LRESULT CALLBACK control_procedure(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK character_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT on_control(HWND, UINT, WPARAM, LPARAM);
  LRESULT on_character(HWND, UINT, WPARAM, LPARAM);
  void log_drag(shell::DragState before, shell::DragState after) const;

  WindowNames names_;
  DesktopParts parts_;
  bool debug_ = false;
  UINT taskbar_created_ = 0;
  PowerNotices power_;
  HWND control_ = nullptr;
  HWND character_ = nullptr;
  LayeredPresenter presenter_;
};

// The shell clock now (seconds).
double shell_now();

}  // namespace win
