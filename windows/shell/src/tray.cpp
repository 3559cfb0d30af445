/*
 * Loads the tray icon and keeps its entry in the notification area. TrayIcon holds an Icon
 * together with the NOTIFYICONDATAW that refers to its handle, and adding, adding again and
 * removing all send that one structure to Windows. Each add publishes the control window and
 * removal publishes null. Removal is final: once removed_ is set, add_again and remove return at
 * once.
 */
#include "windows/tray.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/utf8_path.hpp"
#include "shell/paths.hpp"
#include "windows/crash_hooks.hpp"
#include "windows/text.hpp"

namespace win {

Icon::Icon(Icon&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), shared_(other.shared_) {}

Icon& Icon::operator=(Icon&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    shared_ = other.shared_;
  }
  return *this;
}

void Icon::reset() {
  // A shared icon belongs to the system and must not be destroyed here.
  if (handle_ != nullptr && !shared_) DestroyIcon(handle_);
  handle_ = nullptr;
}

// Tries the icon file in the folder, then resource 1 of the executable, then the stock application
// icon, the one result marked as shared.
Icon load_icon(int size, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / base::path_from_utf8(shell::icon_file_name);
  std::error_code missing;
  if (!folder.empty() && std::filesystem::is_regular_file(file, missing)) {
    if (HANDLE icon = LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE)) {
      return {static_cast<HICON>(icon), false};
    }
  }
  if (HANDLE icon =
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0)) {
    return {static_cast<HICON>(icon), false};
  }
  return {LoadIconW(nullptr, IDI_APPLICATION), true};
}

int small_icon_size(UINT dpi) {
  return std::max(16,
                  GetSystemMetricsForDpi(SM_CXSMICON, dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI));
}

NOTIFYICONDATAW tray_icon_data(HWND control, HICON icon, std::string_view tip) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = control;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = wm_app_tray;
  data.hIcon = icon;
  const std::wstring text = to_utf16(tip);
  std::size_t length = std::min(text.size(), std::size(data.szTip) - 1);
  // Do not cut a surrogate pair in half: if the last unit that fits is the first half of a pair,
  // it is dropped too.
  if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) --length;
  std::copy_n(text.data(), length, data.szTip);
  data.szTip[length] = L'\0';
  return data;
}

bool opens_menu(LPARAM callback) {
  const UINT event = LOWORD(callback);
  return event == WM_LBUTTONUP || event == WM_RBUTTONUP;
}

TrayIcon::TrayIcon(HWND control, std::string_view tip, const std::filesystem::path& folder)
    : folder_(folder),
      icon_(load_icon(small_icon_size(GetDpiForWindow(control)), folder)),
      data_(tray_icon_data(control, icon_.get(), tip)) {
  add();
}

TrayIcon::~TrayIcon() {
  remove();
}

void TrayIcon::add_again(UINT dpi) {
  if (removed_) return;
  // The icon shown keeps its handle until the new one replaces it.
  Icon fresh = load_icon(small_icon_size(dpi != 0 ? dpi : GetDpiForWindow(data_.hWnd)), folder_);
  // Take the handle before the move, which leaves `fresh` empty. The move assignment then destroys
  // the old icon unless it is shared.
  data_.hIcon = fresh.get();
  icon_ = std::move(fresh);
  add();
}

void TrayIcon::add() {
  added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
  publish_tray_window(data_.hWnd);
}

void TrayIcon::remove() {
  if (removed_) return;
  removed_ = true;
  publish_tray_window(nullptr);
  Shell_NotifyIconW(NIM_DELETE, &data_);
  added_ = false;
}

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

}  // namespace win
