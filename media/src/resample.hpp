// The arithmetic the composer is defined by, one axis or one row at a time:
// resampling filters, their vertical and horizontal passes, the colour
// matrix and the pixel conversion. The composer's batched paths must match
// these exactly; still images use the filters too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/compose.hpp"

namespace media {

struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  std::size_t width = 0;  // row length
  std::size_t rows = 0;
};

struct ResampleFilter {
  std::vector<std::uint32_t> indices;  // dst * taps, already offset
  std::vector<float> weights;          // dst * taps, summing to 1 per position
  std::size_t taps = 0;
  bool identity = false;

  std::size_t positions() const { return taps == 0 ? 0 : indices.size() / taps; }
};

struct ColourMatrix {
  float luma_offset = 0;
  float luma_scale = 1;
  float cr_to_r = 0;
  float cb_to_g = 0;
  float cr_to_g = 0;
  float cb_to_b = 0;
};

ResampleFilter make_filter(std::uint32_t src, std::uint32_t dst, std::uint32_t offset);

// The taps of one output position of make_filter(src, dst, offset), by
// ascending source index (a run without gaps), into `list`.
struct FilterTap {
  std::uint32_t index;
  float weight;
};
void filter_taps(std::uint32_t src, std::uint32_t dst, std::uint32_t offset, std::uint32_t i,
                 std::vector<FilterTap>& list);

// out[x] = sum over the taps of plane[index][x] * weight, for the columns
// both the out row and the plane have.
void vertical_pass(std::span<const std::uint32_t> indices, std::span<const float> weights,
                   const PlaneView& plane, std::span<float> out);

void horizontal_pass(const ResampleFilter& filter, std::span<const float> in, std::span<float> out);

ColourMatrix colour_matrix(const std::optional<SequenceColour>& colour);

// The pixel conversion of one output row, apart so both rounding paths can
// be compared: `simd` converts groups of four and leaves the rest to scalar.
void convert_row(const ColourMatrix& m, std::span<const float> y, std::span<const float> a,
                 std::span<const float> u, std::span<const float> v, std::uint8_t* out,
                 bool simd = true);

}  // namespace media
