// Puts finished frames on the character's layered window: a 32-bit top-down
// DIB section selected into a memory DC of the frame's size, and
// UpdateLayeredWindow with per-pixel alpha. The window takes the frame's
// size; its position is left alone.
//
// The GDI objects are made only when the frame size changes, so a steady
// clip costs one copy and one UpdateLayeredWindow per frame.
//
// Threads: the window's thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>

#include "media/frame.hpp"
#include "windows/error.hpp"

namespace win {

class LayeredPresenter {
 public:
  LayeredPresenter() = default;
  ~LayeredPresenter();
  LayeredPresenter(const LayeredPresenter&) = delete;
  LayeredPresenter& operator=(const LayeredPresenter&) = delete;

  // Shows `frame` (premultiplied BGRA, rows top to bottom), or with none
  // clears the window to fully transparent at its last size (nothing at all
  // before the first frame). A frame holding fewer bytes than its size asks
  // is not copied: the window shows the previous pixels at the new size. A
  // failure leaves the presenter usable; the next call tries again.
  std::expected<void, SystemError> present(HWND window, const media::FrameBuffer* frame);

  // Frees the GDI objects; the next frame makes new ones.
  void release();

  // What is held, for diagnostics and tests.
  HBITMAP bitmap() const { return bitmap_; }
  const std::uint8_t* bits() const { return bits_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // UpdateLayeredWindow calls (failed ones included) since construction.
  std::uint64_t updates() const { return updates_; }

 private:
  friend struct LayeredPresenterProbe;  // the tests count the DIB sections made

  std::expected<void, SystemError> make_surface(std::uint32_t width, std::uint32_t height);

  HDC memory_dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_object_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t surfaces_made_ = 0;
  std::uint64_t updates_ = 0;
};

}  // namespace win
