// desktop-probe: a small layered window for the desktop-session harness's own
// tests. It draws a soft disc (opaque centre, a ring of partial alpha, alpha
// 0 around), moves when dragged with the left button, and says on standard
// output what happened, one line each:
//   "shown X Y W H"   once the window is on screen
//   "moved X Y"       after each drag, the window's new position
//   "closed"          on WM_CLOSE, before exiting 0
//
//   desktop-probe [--title T] [--size N] [--at X Y] [--colour RRGGBB] [--seconds S]
//   desktop-probe --close T      posts WM_CLOSE to the probe titled T
// After --seconds (default 60) it exits 3 by itself, so a test that loses
// track of it does not leave it running.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
  std::wstring title = L"desktop-probe";
  int size = 160;
  int x = 100;
  int y = 100;
  std::uint32_t colour = 0xE8785A;
  int seconds = 60;
  bool close = false;
};

struct Drag {
  bool pressed = false;
  POINT cursor_at_press{};
  POINT window_at_press{};
};

Drag g_drag;
int g_exit_code = 0;
constexpr UINT_PTR kLifetimeTimer = 1;

void say(const std::string& line) {
  (void)std::fputs(line.c_str(), stdout);
  (void)std::fputc('\n', stdout);
  (void)std::fflush(stdout);  // msvcrt buffers redirected output
}

std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 1)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has1 = i + 1 < argc;
    if (arg == "--title" && has1) {
      o.title = widen(argv[++i]);
    } else if (arg == "--close" && has1) {
      o.title = widen(argv[++i]);
      o.close = true;
    } else if (arg == "--size" && has1) {
      o.size = std::atoi(argv[++i]);
    } else if (arg == "--at" && i + 2 < argc) {
      o.x = std::atoi(argv[++i]);
      o.y = std::atoi(argv[++i]);
    } else if (arg == "--colour" && has1) {
      o.colour = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--seconds" && has1) {
      o.seconds = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return o.size >= 8 && o.size <= 2000 && o.seconds > 0;
}

// Premultiplied BGRA: alpha 255 within 0.6 of the radius, falling linearly
// to 0 at the radius.
std::vector<std::uint32_t> soft_disc(int size, std::uint32_t rgb) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) *
                                    static_cast<std::size_t>(size));
  const double centre = size / 2.0;
  const double radius = size / 2.0 - 1.0;
  const double solid = radius * 0.6;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      const double a = std::clamp((radius - d) / (radius - solid), 0.0, 1.0);
      const auto alpha = static_cast<std::uint32_t>(std::lround(a * 255.0));
      const auto channel = [&](unsigned shift) {
        return static_cast<std::uint32_t>(std::lround(((rgb >> shift) & 0xFFU) * alpha / 255.0));
      };
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
             static_cast<std::size_t>(x)] =
          (alpha << 24U) | (channel(16) << 16U) | (channel(8) << 8U) | channel(0);
    }
  }
  return pixels;
}

bool present(HWND window, const Options& o) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = o.size;
  info.bmiHeader.biHeight = -o.size;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap != nullptr && bits != nullptr) {
    const auto pixels = soft_disc(o.size, o.colour);
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
    HGDIOBJ old = SelectObject(memory, bitmap);
    POINT origin{o.x, o.y};
    SIZE extent{o.size, o.size};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ok = UpdateLayeredWindow(window, screen, &origin, &extent, memory, &source, 0, &blend,
                             ULW_ALPHA) != FALSE;
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

LRESULT CALLBACK probe_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN: {
      RECT r{};
      GetWindowRect(window, &r);
      g_drag.pressed = true;
      GetCursorPos(&g_drag.cursor_at_press);
      g_drag.window_at_press = {r.left, r.top};
      SetCapture(window);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (g_drag.pressed && (wparam & MK_LBUTTON) != 0) {
        POINT now{};
        GetCursorPos(&now);
        SetWindowPos(window, nullptr, g_drag.window_at_press.x + now.x - g_drag.cursor_at_press.x,
                     g_drag.window_at_press.y + now.y - g_drag.cursor_at_press.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (g_drag.pressed) {
        g_drag.pressed = false;
        ReleaseCapture();
        RECT r{};
        GetWindowRect(window, &r);
        say("moved " + std::to_string(r.left) + " " + std::to_string(r.top));
      }
      return 0;
    case WM_TIMER:
      if (wparam == kLifetimeTimer) {
        say("lifetime over");
        g_exit_code = 3;
        DestroyWindow(window);
      }
      return 0;
    case WM_CLOSE:
      say("closed");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(g_exit_code);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    (void)std::fputs(
        "usage: desktop-probe [--title T] [--size N] [--at X Y] [--colour RRGGBB] [--seconds S]\n"
        "       desktop-probe --close T\n",
        stderr);
    return 2;
  }
  if (o.close) {
    HWND running = FindWindowW(L"PondelDesktopProbe", o.title.c_str());
    if (running == nullptr) return 1;
    return PostMessageW(running, WM_CLOSE, 0, 0) != FALSE ? 0 : 1;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = probe_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"PondelDesktopProbe";
  if (RegisterClassExW(&wc) == 0) return 1;
  HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
                                wc.lpszClassName, o.title.c_str(), WS_POPUP, o.x, o.y, o.size,
                                o.size, nullptr, nullptr, wc.hInstance, nullptr);
  if (window == nullptr || !present(window, o)) {
    (void)std::fprintf(stderr, "desktop-probe: cannot show the window (%lu)\n", GetLastError());
    return 1;
  }
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, kLifetimeTimer, static_cast<UINT>(o.seconds) * 1000U, nullptr);
  say("shown " + std::to_string(o.x) + " " + std::to_string(o.y) + " " + std::to_string(o.size) +
      " " + std::to_string(o.size));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
