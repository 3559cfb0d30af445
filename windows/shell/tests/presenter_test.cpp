/*
 * Presents frames to a real layered window and reads back what the presenter holds. The tests
 * follow three things through a series of present calls: the bytes in the surface, the number of
 * surfaces made and the number of updates. Together they show when a surface is reused, replaced,
 * cleared or released, and that a failed call does not spoil the next.
 */
#include "windows/presenter.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace win {

// Reads the counter directly, because the pixels alone cannot show whether a surface was reused or
// made anew.
struct LayeredPresenterProbe {
  static std::uint64_t surfaces_made(const LayeredPresenter& p) { return p.surfaces_made_; }
};

}  // namespace win

namespace {

std::uint64_t surfaces_made(const win::LayeredPresenter& p) {
  return win::LayeredPresenterProbe::surfaces_made(p);
}

// A real layered top-most popup, as the character's, on the test's display.
class LayeredWindow {
 public:
  // The window starts at 1 by 1, so any other size seen later comes from a presented frame. The
  // position 10, 20 is what a present must leave alone.
  LayeredWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PresenterTest";
    // Fails once the class exists, which does no harm: later windows use the first registration.
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
                              L"PresenterTest", L"presenter", WS_POPUP, 10, 20, 1, 1, nullptr,
                              nullptr, wc.hInstance, nullptr);
  }
  ~LayeredWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  LayeredWindow(const LayeredWindow&) = delete;
  LayeredWindow& operator=(const LayeredWindow&) = delete;
  HWND get() const { return window_; }
  SIZE size() const {
    RECT r{};
    GetWindowRect(window_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  POINT origin() const {
    RECT r{};
    GetWindowRect(window_, &r);
    return {r.left, r.top};
  }

 private:
  HWND window_ = nullptr;
};

// Byte i is seed + i * 7 modulo 256, so seed 1 gives 1, 8, 15 and on to 253, then 4. Neighbouring
// bytes differ, which exposes a shifted or swapped copy, and two seeds differ at every position.
media::FrameBuffer frame(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  media::FrameBuffer f;
  f.width = w;
  f.height = h;
  f.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    f.pixels[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return f;
}

std::vector<std::uint8_t> held(const win::LayeredPresenter& p) {
  // Needs a surface to exist. Rows of 32-bit pixels have no padding, so width * height * 4 bytes
  // cover the whole surface. The result is a copy and stays as it was after a later present.
  return {p.bits(), p.bits() + std::size_t{p.width()} * p.height() * 4};
}

TEST(LayeredPresenter, NothingBeforeAnyFrameDoesNothing) {
  LayeredWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::LayeredPresenter presenter;
  ASSERT_TRUE(presenter.present(window.get(), nullptr).has_value());
  EXPECT_EQ(presenter.bitmap(), nullptr);
  EXPECT_EQ(presenter.updates(), 0U);
}

// The window takes each frame's size and keeps its place; a DIB section is
// made only when the size changes, and holds exactly the frame's bytes.
TEST(LayeredPresenter, ReusesTheSurfaceUntilTheSizeChanges) {
  LayeredWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::LayeredPresenter presenter;

  const auto first = frame(4, 3, 1);
  ASSERT_TRUE(presenter.present(window.get(), &first).has_value());
  EXPECT_EQ(surfaces_made(presenter), 1U);
  EXPECT_EQ(held(presenter), first.pixels);
  EXPECT_EQ(window.size().cx, 4);
  EXPECT_EQ(window.size().cy, 3);

  // Another seed at the same size: equal bytes below can only come from a new copy into the
  // surface already there.
  const auto second = frame(4, 3, 99);
  ASSERT_TRUE(presenter.present(window.get(), &second).has_value());
  EXPECT_EQ(surfaces_made(presenter), 1U);
  EXPECT_EQ(held(presenter), second.pixels);

  // 6 by 2 has the same 12 pixels and 48 bytes as 4 by 3, so a new surface here shows that the
  // dimensions decide, not the number of bytes.
  const auto wide = frame(6, 2, 5);
  ASSERT_TRUE(presenter.present(window.get(), &wide).has_value());
  EXPECT_EQ(surfaces_made(presenter), 2U);
  EXPECT_EQ(held(presenter), wide.pixels);
  EXPECT_EQ(window.size().cx, 6);
  EXPECT_EQ(window.size().cy, 2);
  EXPECT_EQ(window.origin().x, 10);
  EXPECT_EQ(window.origin().y, 20);
  EXPECT_EQ(presenter.updates(), 3U);
}

TEST(LayeredPresenter, NothingAfterFramesClearsAtTheLastSize) {
  LayeredWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::LayeredPresenter presenter;
  const auto f = frame(5, 5, 3);
  ASSERT_TRUE(presenter.present(window.get(), &f).has_value());
  // Without a frame the last size still applies: 5 * 5 * 4 = 100 zero bytes, and the clearing
  // counts as an update.
  ASSERT_TRUE(presenter.present(window.get(), nullptr).has_value());
  const auto bytes = held(presenter);
  ASSERT_EQ(bytes.size(), 100U);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(window.size().cx, 5);
  EXPECT_EQ(presenter.updates(), 2U);
}

// A frame shorter than its stated size is not copied: the same size keeps
// the previous pixels; a new size shows a new, clear surface.
TEST(LayeredPresenter, ShortFrameIsNotCopied) {
  LayeredWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::LayeredPresenter presenter;
  const auto full = frame(3, 3, 7);
  ASSERT_TRUE(presenter.present(window.get(), &full).has_value());

  auto short_same = frame(3, 3, 50);
  // One byte short, 35 instead of 36, is enough for the frame to be refused, yet the call still
  // succeeds.
  short_same.pixels.resize(short_same.pixels.size() - 1);
  ASSERT_TRUE(presenter.present(window.get(), &short_same).has_value());
  EXPECT_EQ(held(presenter), full.pixels);

  auto short_new = frame(2, 8, 50);
  // 8 bytes where 2 * 8 * 4 = 64 are needed. Showing the old pixels is impossible at the new size,
  // so the surface must be all zero.
  short_new.pixels.resize(8);
  ASSERT_TRUE(presenter.present(window.get(), &short_new).has_value());
  EXPECT_EQ(window.size().cx, 2);
  EXPECT_EQ(window.size().cy, 8);
  const auto bytes = held(presenter);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(LayeredPresenter, ReleaseMakesTheNextFrameCreateNewObjects) {
  LayeredWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::LayeredPresenter presenter;
  const auto f = frame(2, 2, 1);
  ASSERT_TRUE(presenter.present(window.get(), &f).has_value());
  presenter.release();
  EXPECT_EQ(presenter.bitmap(), nullptr);
  EXPECT_EQ(presenter.width(), 0U);
  // Nothing to clear once released.
  ASSERT_TRUE(presenter.present(window.get(), nullptr).has_value());
  // The count is still that of the first frame: release does not reset it, and a present without a
  // frame or surface adds nothing.
  EXPECT_EQ(presenter.updates(), 1U);
  ASSERT_TRUE(presenter.present(window.get(), &f).has_value());
  EXPECT_EQ(surfaces_made(presenter), 2U);
  EXPECT_EQ(held(presenter), f.pixels);
}

// A window that is gone: the failure comes back as the system's error, and
// the next call on a live window draws again.
TEST(LayeredPresenter, FailureIsReturnedAndTheNextCallTriesAgain) {
  win::LayeredPresenter presenter;
  const auto f = frame(2, 2, 1);
  // Outlives the block below, whose end destroys the window, so the handle no longer names a
  // window when it is used.
  HWND gone = nullptr;
  {
    LayeredWindow window;
    gone = window.get();
  }
  const auto failed = presenter.present(gone, &f);
  ASSERT_FALSE(failed.has_value());
  // A Win32 error turned into an HRESULT has 0x8007 in its upper half and the error code in the
  // lower, so the mask checks the kind of error without fixing the code.
  EXPECT_EQ(failed.error().hresult & 0xFFFF0000U, 0x80070000U);
  EXPECT_FALSE(failed.error().message.empty());

  LayeredWindow window;
  EXPECT_TRUE(presenter.present(window.get(), &f).has_value());
  // One surface over both calls: the failed one does not lead to a second surface of the same
  // size.
  EXPECT_EQ(surfaces_made(presenter), 1U);
}

}  // namespace
