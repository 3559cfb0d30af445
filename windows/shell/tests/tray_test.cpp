/*
 * Tests the tray icon from its plain data up to a live icon that is clicked. The first three tests
 * need no window: they check the notification structure, the filter on callback events and the
 * choice between pet.ico and the system's icon. The later ones create a control window whose
 * procedure records tray callbacks in a static list. Those callbacks are handled only while this
 * thread pumps messages, so the live test clears the list, clicks, pumps and then searches it. The
 * icon files are built in memory and written to scratch folders under the temp directory.
 */
#include "windows/tray.hpp"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/text.hpp"

namespace {

namespace fs = std::filesystem;

// The process id keeps parallel runs apart; emptying the folder first clears what an earlier
// process with the same id may have left.
fs::path scratch_folder(std::string_view what) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  fs::path folder = fs::path(temp) / ("pondel-tray-" + std::string(what) + "-" +
                                      std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Lowest byte first, as the .ico format wants it: 40 in four bytes becomes 28 00 00 00. `bytes`
// may be at most 4, since a larger shift of a 32-bit value is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A one-image .ico of side × side 32-bit pixels.
std::vector<std::uint8_t> icon_file(int side) {
  const auto n = static_cast<std::uint32_t>(side);
  // The mask has one bit per pixel, with rows padded to four bytes: side 32 gives 4 bytes a row,
  // side 33 would give 8.
  const std::uint32_t mask_row = ((n + 31) / 32) * 4;
  // Header, pixels and mask together; for side 32 that is 40 + 4096 + 128 = 4264 bytes.
  const std::uint32_t image = 40 + n * n * 4 + mask_row * n;
  std::vector<std::uint8_t> out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);  // icon
  put_le(out, 1, 2);  // one image
  // Width and height have one byte each. A side of 256 is cut to 0, which the format reads as 256.
  out.push_back(static_cast<std::uint8_t>(n));
  out.push_back(static_cast<std::uint8_t>(n));
  put_le(out, 0, 2);
  put_le(out, 1, 2);   // planes
  put_le(out, 32, 2);  // bits
  put_le(out, image, 4);
  // Offset of the image: the 6 bytes of file header plus this one 16-byte directory entry.
  put_le(out, 22, 4);
  put_le(out, 40, 4);  // BITMAPINFOHEADER, twice the height for the mask
  put_le(out, n, 4);
  put_le(out, n * 2, 4);
  put_le(out, 1, 2);
  put_le(out, 32, 2);
  // The header has 16 bytes so far; these 24 zero bytes fill it up to the 40 it declares.
  for (int i = 0; i < 6; ++i)
    put_le(out, 0, 4);
  // Stored as c0 80 30 ff, which is blue, green, red and alpha: an opaque colour.
  for (std::uint32_t i = 0; i < n * n; ++i)
    put_le(out, 0xff3080c0, 4);
  out.insert(out.end(), static_cast<std::size_t>(mask_row) * n, 0);
  return out;
}

// Binary mode keeps 0x0a bytes from growing into line ends. The temporary stream closes at the end
// of the statement, so the file is complete when the caller goes on.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Returns 0 on failure, which matches no expected side. GetIconInfo hands out bitmaps that the
// caller must delete. The width is taken because an icon without a colour bitmap has a mask of
// double height.
int icon_side(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

TEST(TrayIconData, FieldsAndTipCut) {
  auto* const window =
      reinterpret_cast<HWND>(0x1234);  // NOLINT(performance-no-int-to-ptr): only compared
  const NOTIFYICONDATAW data = win::tray_icon_data(window, nullptr, "Tovi");
  EXPECT_EQ(data.cbSize, 976U);
  EXPECT_EQ(data.hWnd, window);
  EXPECT_EQ(data.uID, 1U);
  // NIF_MESSAGE (1), NIF_ICON (2) and NIF_TIP (4) together; the callback message expected below is
  // WM_APP + 2.
  EXPECT_EQ(data.uFlags, 7U);
  EXPECT_EQ(data.uCallbackMessage, 0x8002U);
  EXPECT_EQ(data.hIcon, nullptr);
  EXPECT_STREQ(data.szTip, L"Tovi");
  EXPECT_EQ(data.dwState, 0U);
  EXPECT_EQ(data.uVersion, 0U);

  const std::string paw = "\xf0\x9f\x90\xbe";  // two UTF-16 code units
  struct Case {
    std::string tip;
    std::wstring expected;
  };
  // szTip has room for 128 units, the terminating null among them. 125 letters and the pair make
  // exactly 127 and fit; 126 and the pair would make 128, so the whole pair is dropped.
  const Case cases[] = {
      {std::string(127, 'a'), std::wstring(127, L'a')},
      {std::string(200, 'a'), std::wstring(127, L'a')},
      {std::string(125, 'a') + paw, std::wstring(125, L'a') + win::to_utf16(paw)},
      {std::string(126, 'a') + paw, std::wstring(126, L'a')},  // the pair is not split
      {"T\xc3\xb6vi", L"T\x00f6vi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::wstring(win::tray_icon_data(window, nullptr, c.tip).szTip), c.expected)
        << c.tip.size();
  }
}

TEST(TrayIconCallback, OnlyButtonReleasesOpenTheMenu) {
  struct Case {
    UINT event;
    bool opens;
  };
  const Case cases[] = {{WM_LBUTTONUP, true},      {WM_RBUTTONUP, true},
                        {WM_LBUTTONDOWN, false},   {WM_RBUTTONDOWN, false},
                        {WM_MOUSEMOVE, false},     {WM_LBUTTONDBLCLK, false},
                        {WM_RBUTTONDBLCLK, false}, {WM_CONTEXTMENU, false}};
  for (const Case& c : cases) {
    // The event sits in the low word. It is tried with the high word empty and then filled, and
    // the answer must be the same.
    EXPECT_EQ(win::opens_menu(static_cast<LPARAM>(c.event)), c.opens) << c.event;
    EXPECT_EQ(win::opens_menu(MAKELPARAM(c.event, 1)), c.opens) << c.event;  // the icon id above
  }
}

TEST(TrayIconFile, PetIcoBesideTheProgramThenTheFallbacks) {
  const fs::path folder = scratch_folder("icon");
  // Windows returns the same shared handle for each such load, so comparing handles tells whether
  // the fallback was used.
  HICON system = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_NE(system, nullptr);

  // The file holds a 32-pixel image only, so 16 and 24 can only come from scaling.
  write_bytes(folder / "pet.ico", icon_file(32));
  for (const int size : {16, 24, 32}) {
    const win::Icon icon = win::load_icon(size, folder);
    ASSERT_NE(icon.get(), nullptr);
    EXPECT_NE(icon.get(), system);
    EXPECT_FALSE(icon.shared());
    EXPECT_EQ(icon_side(icon.get()), size);  // scaled to the size asked
  }

  // This test program carries no icon resource: the system's shared icon
  // stands in, and letting it go leaves it alone.
  const auto fallback = [&] {
    const win::Icon icon = win::load_icon(16, folder);
    EXPECT_EQ(icon.get(), system);
    EXPECT_TRUE(icon.shared());
  };
  write_bytes(folder / "pet.ico", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'});
  fallback();
  fs::remove(folder / "pet.ico");
  fallback();
  fs::create_directory(folder / "pet.ico");  // a folder of that name is no file
  fallback();
  // Removes the empty directory as well as it would a file, so the name is free again.
  fs::remove(folder / "pet.ico");
  {
    const win::Icon icon = win::load_icon(16, {});  // the executable's folder is unknown
    EXPECT_TRUE(icon.shared());
  }
  // By now the icons that borrowed this handle are gone; the query succeeds only if none of them
  // destroyed it.
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(system, &info)) << "the shared icon was destroyed";
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  fs::remove_all(folder);
}

// A control window that records the tray callbacks it gets.
struct Control {
  Control() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Pondel.tray-test";
    // The class stays registered after the first Control. A second registration fails, which does
    // no harm, as the window is then created from the first one.
    RegisterClassExW(&window_class);
    // Not shown and of zero size, but a real top-level window rather than a message-only one.
    window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 0,
                             0, nullptr, nullptr, window_class.hInstance, nullptr);
  }
  ~Control() { DestroyWindow(window); }
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == win::wm_app_tray) {
      // The low word carries the mouse event, the same part opens_menu judges by.
      events().push_back(LOWORD(lparam));
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Static because the window procedure has no object to reach. The list outlives each Control, so
  // a test must clear it before it counts on what is inside.
  static std::vector<UINT>& events() {
    static std::vector<UINT> seen;
    return seen;
  }
  HWND window = nullptr;
};

void pump_for(DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  while (GetTickCount64() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
    // Waits for new input for at most 10 ms, so the loop neither spins nor sleeps past a message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Moves the real pointer, since the button events carry no position and land where the cursor is.
// Press and release go in one SendInput call, so no other input comes between them.
void click_at(POINT at) {
  SetCursorPos(at.x, at.y);
  INPUT input[2]{};
  input[0].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].type = INPUT_MOUSE;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

// Where the first icon of Wine's own tray window is, once it shows.
std::optional<POINT> tray_icon_spot() {
  // Up to 100 tries of 50 ms, about five seconds. Pumping instead of sleeping keeps the control
  // window answering meanwhile.
  for (int i = 0; i < 100; ++i) {
    HWND tray = FindWindowW(nullptr, L"Wine System Tray");
    RECT area{};
    if (tray != nullptr && IsWindowVisible(tray) && GetWindowRect(tray, &area)) {
      // Ten pixels in from the left at half height: a window at left 200, from top 100 to bottom
      // 124, gives (210, 112).
      return POINT{area.left + 10, area.top + (area.bottom - area.top) / 2};
    }
    pump_for(50);
  }
  return std::nullopt;
}

// The small-icon size follows the DPI; the taskbar coming back (also after
// a DPI change) gets the icon loaded at the DPI of that moment.
TEST(TrayIconFile, AddedAgainAtTheDpiOfTheMoment) {
  struct Case {
    UINT dpi;
    int side;
  };
  // The side is 16 * dpi / 96, so 120 gives 20 and 144 gives 24; a DPI of 0 is treated like 96.
  const Case cases[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}, {0, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(win::small_icon_size(c.dpi), c.side) << c.dpi;
  }

  const fs::path folder = scratch_folder("dpi");
  write_bytes(folder / "pet.ico", icon_file(32));
  {
    const Control control;
    ASSERT_NE(control.window, nullptr);
    // Declared after the control window and so destroyed before it; the block ends both before the
    // folder is removed.
    win::TrayIcon icon(control.window, "Tovi", folder);
    EXPECT_EQ(icon_side(icon.data().hIcon), win::small_icon_size(GetDpiForWindow(control.window)));
    for (const Case& c : cases) {
      if (c.dpi == 0) continue;
      icon.add_again(c.dpi);
      // The handle is fetched anew each time, because adding again loads another icon.
      EXPECT_EQ(icon_side(icon.data().hIcon), c.side) << c.dpi;
    }
    icon.remove();
  }
  fs::remove_all(folder);
}

// Wine's explorer holds the icon in a window of its own when no tray host
// runs: clicking there reaches the control window as WM_APP_TRAY. Losing the
// icon (as when Explorer restarts) and adding it again brings it back.
TEST(TrayIconLive, AddedClickedLostAndAddedAgain) {
  Control control;
  ASSERT_NE(control.window, nullptr);
  // The folder is empty, so the icon shown here is the fallback one.
  auto icon = std::make_unique<win::TrayIcon>(control.window, "Tovi", scratch_folder("live"));
  EXPECT_TRUE(icon->added());
  EXPECT_NE(icon->data().hIcon, nullptr);
  pump_for(300);

  const auto first_icon = tray_icon_spot();
  if (!first_icon) FAIL() << "no tray window";
  // Drops callbacks from before the click, so a release found later belongs to it.
  Control::events().clear();
  click_at(*first_icon);
  pump_for(500);
  EXPECT_NE(std::find(Control::events().begin(), Control::events().end(), WM_LBUTTONUP),
            Control::events().end());

  // Deletes the icon through a copy of its data, behind the object's back, as a restarting
  // Explorer would lose it.
  NOTIFYICONDATAW lost = icon->data();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lost));
  pump_for(300);
  icon->add_again();
  EXPECT_TRUE(icon->added());
  pump_for(300);
  const auto again = tray_icon_spot();
  if (!again) FAIL() << "no tray window after adding again";
  Control::events().clear();
  click_at(*again);
  pump_for(500);
  EXPECT_NE(std::find(Control::events().begin(), Control::events().end(), WM_LBUTTONUP),
            Control::events().end());

  icon->remove();
  EXPECT_FALSE(icon->added());
  // Changing an icon that no longer exists fails, so this call tells whether remove() reached the
  // shell.
  NOTIFYICONDATAW gone = icon->data();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &gone)) << "the icon is still there";
  icon.reset();
}

}  // namespace
