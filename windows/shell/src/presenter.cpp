/*
 * Shows frames on a layered window with per-pixel alpha. present copies the frame into a 32-bit
 * bitmap that make_surface keeps selected in a memory DC, then hands that DC to
 * UpdateLayeredWindow. The surface is reused until the frame size changes, and a null frame clears
 * it.
 */
#include "windows/presenter.hpp"

#include <cstring>
#include <limits>

namespace win {

LayeredPresenter::~LayeredPresenter() {
  release();
}

void LayeredPresenter::release() {
  if (memory_dc_ != nullptr) {
    // A bitmap still selected into a DC cannot be deleted, so the DC's original object goes back
    // first.
    if (previous_object_ != nullptr) SelectObject(memory_dc_, previous_object_);
    DeleteDC(memory_dc_);
  }
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  memory_dc_ = nullptr;
  bitmap_ = nullptr;
  previous_object_ = nullptr;
  bits_ = nullptr;
  width_ = 0;
  height_ = 0;
}

std::expected<void, SystemError> LayeredPresenter::make_surface(std::uint32_t width,
                                                                std::uint32_t height) {
  // The old surface goes first, so after a failure none is left and the next frame tries again.
  release();
  // The header's fields are signed, and the height is negated below.
  if (width > static_cast<std::uint32_t>(std::numeric_limits<LONG>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<LONG>::max())) {
    return std::unexpected(error_of_code(ERROR_INVALID_PARAMETER));
  }
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (memory == nullptr) return std::unexpected(last_error());

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down, like the frames
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    // Taken before the clean-up calls, which could replace the error code.
    const SystemError error = last_error();
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(memory);
    return std::unexpected(error);
  }
  ++surfaces_made_;
  memory_dc_ = memory;
  bitmap_ = bitmap;
  previous_object_ = SelectObject(memory, bitmap);
  bits_ = static_cast<std::uint8_t*>(bits);
  width_ = width;
  height_ = height;
  return {};
}

std::expected<void, SystemError> LayeredPresenter::present(HWND window,
                                                           const media::FrameBuffer* frame) {
  if (frame == nullptr) {
    // Without a surface nothing has been drawn, so there is nothing to clear.
    if (bitmap_ == nullptr) return {};
    // All bytes 0 means alpha 0, so the window turns fully transparent at its present size.
    std::memset(bits_, 0, std::size_t{width_} * height_ * 4);
  } else {
    if (bitmap_ == nullptr || width_ != frame->width || height_ != frame->height) {
      if (auto made = make_surface(frame->width, frame->height); !made) return made;
    }
    const std::size_t bytes = std::size_t{width_} * height_ * 4;
    if (frame->pixels.size() >= bytes) std::memcpy(bits_, frame->pixels.data(), bytes);
  }

  SIZE size{static_cast<LONG>(width_), static_cast<LONG>(height_)};
  POINT source{0, 0};
  // Constant alpha 255 leaves the transparency to the pixels, whose colours must be premultiplied
  // by their alpha.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  HDC screen = GetDC(nullptr);
  // The null position leaves the window where it is; only size and content change.
  const BOOL drawn = UpdateLayeredWindow(window, screen, nullptr, &size, memory_dc_, &source, 0,
                                         &blend, ULW_ALPHA);
  // Read before ReleaseDC, which could overwrite it.
  const SystemError error = drawn ? SystemError{} : last_error();
  ReleaseDC(nullptr, screen);
  // Counts failed updates too.
  ++updates_;
  if (!drawn) return std::unexpected(error);
  return {};
}

}  // namespace win
