// The notification-area icon: one NOTIFYICONDATAW (id 1, callback
// WM_APP_TRAY, the character's name as its tip) on the control window, added
// at start-up, added again when the taskbar comes back ("TaskbarCreated") and
// removed in the quit sequence. While it exists, the rescue knows its window
// and removes it after a crash.
//
// Threads: the main thread (the control window's).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string_view>

#include <shellapi.h>

namespace win {

inline constexpr UINT wm_app_tray = WM_APP + 2;

// An icon load_icon found. It is destroyed with this, unless it is the
// system's shared application icon, which is nobody's to destroy.
class Icon {
 public:
  Icon() = default;
  Icon(HICON handle, bool shared) : handle_(handle), shared_(shared) {}
  ~Icon() { reset(); }
  Icon(Icon&& other) noexcept;
  Icon& operator=(Icon&& other) noexcept;
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  HICON get() const { return handle_; }
  bool shared() const { return shared_; }

 private:
  void reset();
  HICON handle_ = nullptr;
  bool shared_ = false;
};

// The icon at size × size pixels: `pet.ico` in `folder` (the executable's;
// empty when unknown), else the executable's icon resource 1, else the
// system's (shared) application icon; null when none loads.
Icon load_icon(int size, const std::filesystem::path& folder);

// The small-icon size at `dpi` (96 when 0), at least 16 pixels.
int small_icon_size(UINT dpi);

// The icon's data: everything 0 but the window, id 1, NIF_MESSAGE | NIF_ICON
// | NIF_TIP, WM_APP_TRAY, the icon and `tip` cut to 127 UTF-16 code units
// (never between the two halves of a surrogate pair).
NOTIFYICONDATAW tray_icon_data(HWND control, HICON icon, std::string_view tip);

// The tray callback's lParam opens the menu: a left or right button release.
bool opens_menu(LPARAM callback);

class TrayIcon {
 public:
  // Loads the icon at the small-icon size of the control window's DPI (at
  // least 16) from `folder` and adds it; a failure to add is ignored (the
  // next TaskbarCreated tries).
  TrayIcon(HWND control, std::string_view tip, const std::filesystem::path& folder);
  // Removes the icon.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The taskbar was created again (Explorer restarted, or the DPI changed):
  // the icon loaded afresh at the small-icon size of `dpi` (0: the control
  // window's DPI now), then NIM_ADD with the same data.
  void add_again(UINT dpi = 0);
  // NIM_DELETE; the destructor does nothing more afterwards.
  void remove();
  bool added() const { return added_; }
  const NOTIFYICONDATAW& data() const { return data_; }

 private:
  void add();

  std::filesystem::path folder_;
  Icon icon_;
  NOTIFYICONDATAW data_;
  bool added_ = false;
  bool removed_ = false;
};

// The registered "TaskbarCreated" message, obtained once.
UINT taskbar_created_message();

}  // namespace win
