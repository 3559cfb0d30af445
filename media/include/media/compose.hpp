// Composition of a stacked picture (colour on top, alpha in the luma of the
// bottom half) into premultiplied BGRA of the requested size, resampled with
// a triangle filter, converted with the picture's BT.601 or BT.709 matrix.
//
// A ComposerState belongs to the one thread that composes with it (a clip's
// decoding thread); it keeps the filters from picture to picture and
// rebuilds them only when the picture's geometry or the output size changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "media/frame.hpp"

namespace media {

enum class Layout : std::uint8_t { I400, I420, I422, I444 };

// How far a layout's chroma planes are subsampled, as shifts: those of a
// w x h picture are width(w) x height(h). I400 has none (and shifts of 0).
struct ChromaShift {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width(std::uint32_t w) const { return (w + x) >> x; }
  std::uint32_t height(std::uint32_t h) const { return (h + y) >> y; }
};

constexpr ChromaShift chroma_shift(Layout layout) {
  switch (layout) {
    case Layout::I420:
      return {1, 1};
    case Layout::I422:
      return {1, 0};
    case Layout::I400:
    case Layout::I444:
      break;
  }
  return {0, 0};
}

// What the composer needs of a sequence header.
struct SequenceColour {
  int mtrx = 2;         // matrix coefficients, 2 = unspecified
  int color_range = 0;  // 1 = full range
};

// A decoded 8-bit picture, read in place. Its chroma planes (not for I400)
// share one stride and have the sizes chroma_shift gives.
struct PictureView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::I420;
  const std::uint8_t* luma = nullptr;
  std::ptrdiff_t luma_stride = 0;
  const std::uint8_t* u = nullptr;  // unused for I400
  const std::uint8_t* v = nullptr;
  std::ptrdiff_t chroma_stride = 0;
  std::optional<SequenceColour> colour;
};

struct ComposerTables;  // the composer's own

class ComposerState {
 public:
  ComposerState();
  ComposerState(ComposerState&&) noexcept;
  ComposerState& operator=(ComposerState&&) noexcept;
  ~ComposerState();

  ComposerTables& tables() { return *tables_; }

 private:
  std::unique_ptr<ComposerTables> tables_;
};

// Writes every row of `frame` (its width and height) from `picture`.
void compose_picture(ComposerState& composer, const PictureView& picture, FrameBuffer& frame);

}  // namespace media
