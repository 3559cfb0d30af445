// What the composer keeps between pictures: its filters in the layouts the
// four-wide passes read, the row caches and the masks' lit spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "resample.hpp"

namespace media {

struct ComposerGeometry {
  std::uint32_t w = 0, h = 0, sh = 0, sv = 0;
  bool has_chroma = false;
  std::uint32_t out_w = 0, out_h = 0;
  friend bool operator==(const ComposerGeometry&, const ComposerGeometry&) = default;
};

// 16-byte aligned storage, so four-float loads fold into the arithmetic.
template <class T>
struct Aligned16 {
  using value_type = T;
  Aligned16() = default;
  template <class U>
  explicit Aligned16(const Aligned16<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{16}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{16}); }
  friend bool operator==(const Aligned16&, const Aligned16&) { return true; }
};
using AlignedFloats = std::vector<float, Aligned16<float>>;

// A filter laid out for four-wide arithmetic: per position, its taps'
// indices (times `scale`) and each weight four times over, so one load gives
// a weight for four lanes (four rows, or four columns).
struct BroadcastFilter {
  std::size_t taps = 0;
  std::vector<std::uint32_t> indices;  // positions * taps, index * scale
  AlignedFloats weights;               // positions * taps * 4
};
BroadcastFilter broadcast_of(const ResampleFilter& filter, std::uint32_t scale);

// Picture rows converted to floats once per picture for the vertical pass:
// slot r % slots holds row r (the tags say which), with enough slots that the
// rows of one batch of four output rows never share one.
struct RowCache {
  std::size_t width = 0;  // floats per slot: the row length rounded up to four
  std::size_t slots = 0;  // a power of two; 0 when too large, then rows are read as bytes
  AlignedFloats rows;
  std::vector<std::uint32_t> tags;
  std::vector<std::uint32_t> lo, hi;  // the columns each slot holds
};

// Columns [first, end); empty when first >= end.
struct ColumnRange {
  std::size_t first = 0;
  std::size_t end = 0;
};

// Per output column i of a horizontal filter: the lowest picture column any
// column from i on reads, and the highest any column up to i reads. Both only
// grow with i, whatever order the taps come in, so a run of output columns
// and the picture columns it reads map onto each other by lookup and search.
struct ColumnReach {
  std::vector<std::uint32_t> lowest, highest;
};

// Rows are composed four at a time: the vertical pass writes, for each
// picture column, the four output rows side by side, so the horizontal pass
// reads one tap's four rows with one load instead of gathering values across
// a row.
struct ComposerTables {
  ResampleFilter h_luma, v_colour, v_alpha, h_chroma, v_chroma;
  BroadcastFilter hb_luma, hb_chroma, vb_colour, vb_alpha, vb_chroma;
  // Picture width rounded up to four, times four rows: luma, alpha, U, V.
  AlignedFloats luma4, alpha4, u4, v4;
  AlignedFloats ap4;  // the batch's mapped alpha per output column, four rows each
  ColumnReach luma_reach, chroma_reach;
  std::vector<ColumnRange> lit;  // per picture row: where its mask is above black
  RowCache colour_rows, alpha_rows, u_rows, v_rows;
  std::vector<const std::uint8_t*> rows;     // one batch's vertical tap rows, as bytes
  std::vector<const float*> float_rows;      // or as cached floats
  std::optional<ComposerGeometry> geometry;  // what the above fit
  std::uint64_t rebuilds = 0;                // for diagnostics
};

}  // namespace media
