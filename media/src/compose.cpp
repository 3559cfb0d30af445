#include "media/compose.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

#include "composer_tables.hpp"

namespace media {

void filter_taps(std::uint32_t src, std::uint32_t dst, std::uint32_t offset, std::uint32_t i,
                 std::vector<FilterTap>& list) {
  src = std::max<std::uint32_t>(src, 1);
  dst = std::max<std::uint32_t>(dst, 1);
  const double f = static_cast<double>(src) / static_cast<double>(dst);
  const double g = std::max(f, 1.0);
  list.clear();
  const double m = (i + 0.5) * f - 0.5;
  const auto first = static_cast<std::int64_t>(std::floor(m - g)) + 1;
  const auto last = static_cast<std::int64_t>(std::ceil(m + g)) - 1;
  double sum = 0;
  for (std::int64_t j = first; j <= last; ++j) {
    const double w = 1.0 - std::abs(static_cast<double>(j) - m) / g;
    if (w <= 1e-6) continue;
    const auto index = static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, src - 1)) + offset;
    // Indices never decrease with j, so a repeated one (clamped at an
    // edge) is always the latest.
    if (!list.empty() && list.back().index == index) {
      list.back().weight += static_cast<float>(w);
    } else {
      list.push_back({index, static_cast<float>(w)});
    }
    sum += w;
  }
  for (FilterTap& t : list)
    t.weight = static_cast<float>(static_cast<double>(t.weight) / sum);
}

ResampleFilter make_filter(std::uint32_t src, std::uint32_t dst, std::uint32_t offset) {
  src = std::max<std::uint32_t>(src, 1);
  dst = std::max<std::uint32_t>(dst, 1);
  std::vector<std::vector<FilterTap>> positions(dst);
  std::size_t taps = 0;
  for (std::uint32_t i = 0; i < dst; ++i) {
    filter_taps(src, dst, offset, i, positions[i]);
    taps = std::max(taps, positions[i].size());
  }

  ResampleFilter out;
  out.taps = taps;
  out.indices.reserve(std::size_t{dst} * taps);
  out.weights.reserve(std::size_t{dst} * taps);
  for (const std::vector<FilterTap>& list : positions) {
    for (std::size_t k = 0; k < taps; ++k) {
      const bool real = k < list.size();
      out.indices.push_back(real ? list[k].index : list.front().index);
      out.weights.push_back(real ? list[k].weight : 0.0F);
    }
  }
  out.identity = src == dst && offset == 0 && taps == 1;
  for (std::uint32_t i = 0; out.identity && i < dst; ++i) {
    out.identity = out.indices[i] == i && out.weights[i] == 1.0F;
  }
  return out;
}

namespace {

// Sixteen bytes as four vectors of four floats.
[[gnu::always_inline]] inline void sixteen_floats(const std::uint8_t* p, __m128 (&v)[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
  const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
  v[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  v[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  v[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
  v[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}

}  // namespace

void vertical_pass(std::span<const std::uint32_t> indices, std::span<const float> weights,
                   const PlaneView& plane, std::span<float> out) {
  const std::size_t n = std::min(out.size(), plane.width);
  const std::size_t taps = std::min(indices.size(), weights.size());
  float* acc = out.data();
  std::fill_n(acc, n, 0.0F);
  // Tap by tap over the whole row: each column still sums its taps in order
  // from zero, so the four-wide and one-wide columns agree exactly.
  for (std::size_t k = 0; k < taps; ++k) {
    const std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(indices[k]) * plane.stride;
    const float wk = weights[k];
    const __m128 w4 = _mm_set1_ps(wk);
    const __m128i zero = _mm_setzero_si128();
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
      __m128 v[4];
      sixteen_floats(row + x, v);
      for (std::size_t i = 0; i < 4; ++i) {
        float* a = acc + x + 4 * i;
        _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(v[i], w4)));
      }
    }
    for (; x + 4 <= n; x += 4) {
      std::int32_t four = 0;
      std::memcpy(&four, row + x, 4);
      const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
      const __m128 values = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
      _mm_storeu_ps(acc + x, _mm_add_ps(_mm_loadu_ps(acc + x), _mm_mul_ps(values, w4)));
    }
    for (; x < n; ++x)
      acc[x] += static_cast<float>(row[x]) * wk;
  }
}

namespace {

// Four outputs at a time; every lane sums its own taps in the scalar order.
__m128 gather4(const float* in, const std::uint32_t* idx, std::size_t stride) {
  return _mm_setr_ps(in[idx[0]], in[idx[stride]], in[idx[2 * stride]], in[idx[3 * stride]]);
}
__m128 weights4(const float* w, std::size_t stride) {
  return _mm_setr_ps(w[0], w[stride], w[2 * stride], w[3 * stride]);
}

}  // namespace

void horizontal_pass(const ResampleFilter& filter, std::span<const float> in,
                     std::span<float> out) {
  const std::size_t n = std::min(filter.positions(), out.size());
  const std::size_t taps = filter.taps;
  const std::uint32_t* idx = filter.indices.data();
  const float* w = filter.weights.data();
  const float* src = in.data();
  std::size_t i = 0;
  if (taps == 1) {
    for (; i < n; ++i)
      out[i] = src[idx[i]];
  } else if (taps == 2) {
    for (; i + 4 <= n; i += 4) {
      const std::uint32_t* id = idx + 2 * i;
      const float* wt = w + 2 * i;
      const __m128 a = _mm_mul_ps(weights4(wt + 1, 2), gather4(src, id + 1, 2));
      const __m128 b = _mm_mul_ps(weights4(wt, 2), gather4(src, id, 2));
      _mm_storeu_ps(&out[i], _mm_add_ps(a, b));
    }
    for (; i < n; ++i)
      out[i] = w[2 * i + 1] * src[idx[2 * i + 1]] + w[2 * i] * src[idx[2 * i]];
  } else {
    for (; i + 4 <= n; i += 4) {
      __m128 acc = _mm_setzero_ps();
      for (std::size_t k = 0; k < taps; ++k) {
        const std::size_t at = i * taps + k;
        acc = _mm_add_ps(acc, _mm_mul_ps(weights4(w + at, taps), gather4(src, idx + at, taps)));
      }
      _mm_storeu_ps(&out[i], acc);
    }
    for (; i < n; ++i) {
      float acc = 0;
      for (std::size_t k = 0; k < taps; ++k)
        acc += w[i * taps + k] * src[idx[i * taps + k]];
      out[i] = acc;
    }
  }
}

ColourMatrix colour_matrix(const std::optional<SequenceColour>& colour) {
  if (!colour) return {16.0F, 1.1643835F, 1.7927411F, 0.21324861F, 0.53290933F, 2.1124018F};
  const bool bt601 = colour->mtrx == 5 || colour->mtrx == 6;
  const double kr = bt601 ? 0.299 : 0.2126;
  const double kb = bt601 ? 0.114 : 0.0722;
  const double kg = 1.0 - kr - kb;
  const bool full = colour->color_range == 1;
  const double e = full ? 1.0 : 255.0 / 224.0;
  ColourMatrix m;
  m.luma_offset = full ? 0.0F : 16.0F;
  m.luma_scale = full ? 1.0F : static_cast<float>(255.0 / 219.0);
  m.cr_to_r = static_cast<float>(2.0 * (1.0 - kr) * e);
  m.cb_to_g = static_cast<float>(2.0 * kb * (1.0 - kb) / kg * e);
  m.cr_to_g = static_cast<float>(2.0 * kr * (1.0 - kr) / kg * e);
  m.cb_to_b = static_cast<float>(2.0 * (1.0 - kb) * e);
  return m;
}

namespace {

constexpr float inv255 = 0.003921568859368563F;

std::uint32_t round_up_byte(float value) {
  return static_cast<std::uint32_t>(std::min(std::max(value + 0.5F, 0.0F), 255.0F));
}

void convert_scalar(const ColourMatrix& m, float y, float al, float u, float v, std::uint8_t* out) {
  const float yp = (y - m.luma_offset) * m.luma_scale;
  const float up = u - 128.0F;
  const float vp = v - 128.0F;
  const float r = std::clamp(yp + m.cr_to_r * vp, 0.0F, 255.0F);
  const float g = std::clamp((yp - m.cb_to_g * up) - m.cr_to_g * vp, 0.0F, 255.0F);
  const float b = std::clamp(yp + m.cb_to_b * up, 0.0F, 255.0F);
  const float ap = std::clamp((al - m.luma_offset) * m.luma_scale, 0.0F, 255.0F);
  const float a = ap * inv255;
  const std::uint32_t px = round_up_byte(b * a) | round_up_byte(g * a) << 8 |
                           round_up_byte(r * a) << 16 | round_up_byte(ap) << 24;
  std::memcpy(out, &px, 4);
}

[[gnu::always_inline]] inline __m128 clamp255(__m128 x) {
  return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0F));
}

// Four pixels; the conversion to integers rounds to nearest, ties to even.
void convert_four(const ColourMatrix& m, const float* y, const float* al, const float* u,
                  const float* v, std::uint8_t* out) {
  const __m128 offset = _mm_set1_ps(m.luma_offset);
  const __m128 scale = _mm_set1_ps(m.luma_scale);
  const __m128 half = _mm_set1_ps(128.0F);
  const __m128 yp = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(y), offset), scale);
  const __m128 up = _mm_sub_ps(_mm_loadu_ps(u), half);
  const __m128 vp = _mm_sub_ps(_mm_loadu_ps(v), half);
  const __m128 r = clamp255(_mm_add_ps(yp, _mm_mul_ps(_mm_set1_ps(m.cr_to_r), vp)));
  const __m128 g = clamp255(_mm_sub_ps(_mm_sub_ps(yp, _mm_mul_ps(_mm_set1_ps(m.cb_to_g), up)),
                                       _mm_mul_ps(_mm_set1_ps(m.cr_to_g), vp)));
  const __m128 b = clamp255(_mm_add_ps(yp, _mm_mul_ps(_mm_set1_ps(m.cb_to_b), up)));
  const __m128 ap = clamp255(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(al), offset), scale));
  const __m128 a = _mm_mul_ps(ap, _mm_set1_ps(inv255));
  // A' is at most 255, so a may exceed 1 by an ulp; the products stay below 255.5.
  const __m128i bi = _mm_cvtps_epi32(_mm_mul_ps(b, a));
  const __m128i gi = _mm_cvtps_epi32(_mm_mul_ps(g, a));
  const __m128i ri = _mm_cvtps_epi32(_mm_mul_ps(r, a));
  const __m128i ai = _mm_cvtps_epi32(ap);
  const __m128i px = _mm_or_si128(_mm_or_si128(bi, _mm_slli_epi32(gi, 8)),
                                  _mm_or_si128(_mm_slli_epi32(ri, 16), _mm_slli_epi32(ai, 24)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px);
}

#define COMPOSE_INLINE [[gnu::always_inline]] inline

std::size_t round4(std::size_t n) {
  return (n + 3) / 4 * 4;
}

COMPOSE_INLINE __m128 floats_of(std::int32_t four) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
}

COMPOSE_INLINE __m128 four_bytes(const std::uint8_t* p) {
  std::int32_t four = 0;
  std::memcpy(&four, p, 4);
  return floats_of(four);
}

// The last one to three columns: only those bytes are read (the rest 0), so
// the last row of a plane is never read past its end.
__m128 tail_bytes(const std::uint8_t* p, std::size_t left) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < left; ++i)
    b[i] = p[i];
  std::int32_t four = 0;
  std::memcpy(&four, b, 4);
  return floats_of(four);
}

// The sum of a position's taps in tap order. Every product is at least +0,
// so starting from the first product equals starting from zero, and with two
// taps the order of the one addition does not matter.
template <std::size_t Fixed, class Load>
COMPOSE_INLINE __m128 sum_taps(std::size_t taps, const float* w, Load load) {
  const std::size_t n = Fixed != 0 ? Fixed : taps;
  __m128 acc = _mm_mul_ps(load(0), _mm_load_ps(w));
#pragma GCC unroll 4
  for (std::size_t k = 1; k < n; ++k)
    acc = _mm_add_ps(acc, _mm_mul_ps(load(k), _mm_load_ps(w + 4 * k)));
  return acc;
}

// Four output rows of one plane's vertical pass: rows[l * taps + k] is tap k
// of lane l, w[l] its broadcast weights; out gets each column's four rows,
// for the columns [begin, width) (begin a multiple of four). Byte rows (a
// picture's own) stop at `width`; float rows (cached) hold valid floats up to
// the next multiple of four.
template <std::size_t Fixed, class Row>
void vertical4(const Row* shared_rows, const float* const* shared_w, std::size_t taps,
               std::size_t begin, std::size_t width, float* out) {
  constexpr bool bytes = std::is_same_v<Row, const std::uint8_t*>;
  // Local copies, which the vector stores (may alias anything) cannot touch,
  // so the row pointers stay in registers.
  constexpr std::size_t held = Fixed != 0 ? 4 * Fixed : 1;
  Row local_rows[held];
  const float* local_w[4];
  const Row* rows = shared_rows;
  const float* const* w = shared_w;
  if constexpr (Fixed != 0) {
    std::copy_n(shared_rows, held, local_rows);
    std::copy_n(shared_w, 4, local_w);
    rows = local_rows;
    w = local_w;
  }
  const std::size_t whole = bytes ? width / 4 * 4 : (width + 3) / 4 * 4;
  const auto store = [](float* o, __m128(&r)[4]) {
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    _mm_store_ps(o, r[0]);
    _mm_store_ps(o + 4, r[1]);
    _mm_store_ps(o + 8, r[2]);
    _mm_store_ps(o + 12, r[3]);
  };
  std::size_t x = begin;
  if constexpr (!bytes) {
    // Eight columns a round: each weight load and row pointer serves twice.
    for (; x + 8 <= whole; x += 8) {
      __m128 r[4];
      __m128 q[4];
#pragma GCC unroll 4
      for (std::size_t l = 0; l < 4; ++l) {
        const Row* lane = rows + l * taps;
        const std::size_t n = Fixed != 0 ? Fixed : taps;
        __m128 wk = _mm_load_ps(w[l]);
        r[l] = _mm_mul_ps(_mm_load_ps(lane[0] + x), wk);
        q[l] = _mm_mul_ps(_mm_load_ps(lane[0] + x + 4), wk);
#pragma GCC unroll 4
        for (std::size_t k = 1; k < n; ++k) {
          wk = _mm_load_ps(w[l] + 4 * k);
          r[l] = _mm_add_ps(r[l], _mm_mul_ps(_mm_load_ps(lane[k] + x), wk));
          q[l] = _mm_add_ps(q[l], _mm_mul_ps(_mm_load_ps(lane[k] + x + 4), wk));
        }
      }
      store(out + 4 * x, r);
      store(out + 4 * x + 16, q);
    }
  }
  for (; x < whole; x += 4) {
    __m128 r[4];
#pragma GCC unroll 4
    for (std::size_t l = 0; l < 4; ++l) {
      const Row* lane = rows + l * taps;
      r[l] = sum_taps<Fixed>(taps, w[l], [&](std::size_t k) {
        if constexpr (bytes) {
          return four_bytes(lane[k] + x);
        } else {
          return _mm_load_ps(lane[k] + x);
        }
      });
    }
    store(out + 4 * x, r);
  }
  if constexpr (bytes) {
    if (whole < width) {
      __m128 r[4];
      for (std::size_t l = 0; l < 4; ++l) {
        const Row* lane = rows + l * taps;
        r[l] = sum_taps<Fixed>(
            taps, w[l], [&](std::size_t k) { return tail_bytes(lane[k] + whole, width - whole); });
      }
      store(out + 4 * whole, r);
    }
  }
}

template <class Row>
void vertical4_any(const Row* rows, const float* const* w, std::size_t taps, std::size_t begin,
                   std::size_t width, float* out) {
  switch (taps) {
    case 1:
      return vertical4<1>(rows, w, taps, begin, width, out);
    case 2:
      return vertical4<2>(rows, w, taps, begin, width, out);
    case 3:
      return vertical4<3>(rows, w, taps, begin, width, out);
    case 4:
      return vertical4<4>(rows, w, taps, begin, width, out);
    default:
      return vertical4<0>(rows, w, taps, begin, width, out);
  }
}

// Bytes [begin, end) of a row as floats.
void convert_bytes(const std::uint8_t* src, std::size_t begin, std::size_t end, float* dst) {
  std::size_t x = begin;
  for (; x + 16 <= end; x += 16) {
    __m128 v[4];
    sixteen_floats(src + x, v);
    _mm_storeu_ps(dst + x, v[0]);
    _mm_storeu_ps(dst + x + 4, v[1]);
    _mm_storeu_ps(dst + x + 8, v[2]);
    _mm_storeu_ps(dst + x + 12, v[3]);
  }
  for (; x + 4 <= end; x += 4)
    _mm_storeu_ps(dst + x, four_bytes(src + x));
  for (; x < end; ++x)
    dst[x] = static_cast<float>(src[x]);
}

// Row r of a plane as floats in its cache slot, at least columns [begin,
// end), converting only what the slot does not hold yet. A slot holds one
// contiguous range of its row; padding past the row stays zero.
const float* cached_row(RowCache& c, const std::uint8_t* plane, std::ptrdiff_t stride,
                        std::uint32_t r, std::size_t begin, std::size_t end) {
  const std::size_t slot = r & (c.slots - 1);
  float* dst = &c.rows[slot * c.width];
  const std::uint8_t* src = plane + static_cast<std::ptrdiff_t>(r) * stride;
  std::uint32_t& lo = c.lo[slot];
  std::uint32_t& hi = c.hi[slot];
  if (c.tags[slot] != r) {
    c.tags[slot] = r;
    convert_bytes(src, begin, end, dst);
    lo = static_cast<std::uint32_t>(begin);
    hi = static_cast<std::uint32_t>(end);
    return dst;
  }
  if (begin < lo) {
    convert_bytes(src, begin, lo, dst);
    lo = static_cast<std::uint32_t>(begin);
  }
  if (end > hi) {
    convert_bytes(src, hi, end, dst);
    hi = static_cast<std::uint32_t>(end);
  }
  return dst;
}

// One plane's vertical pass for the four output rows of a batch (lanes past
// the frame repeat its last row and are never stored), for the columns
// [begin, end) of the plane's `width`; begin is a multiple of four.
void vertical_batch(ComposerTables& s, const ResampleFilter& f, const BroadcastFilter& b,
                    RowCache& cache, const std::uint8_t* plane, std::ptrdiff_t stride,
                    std::size_t width, std::size_t begin, std::size_t end, std::uint32_t y0,
                    std::uint32_t out_h, float* out) {
  const std::size_t taps = f.taps;
  // Cached rows are read four floats at a time up to the next multiple of four.
  const std::size_t convert_end = std::min(round4(end), width);
  const float* w[4];
  for (std::size_t l = 0; l < 4; ++l) {
    const std::size_t y = std::min<std::size_t>(y0 + l, out_h - 1);
    w[l] = &b.weights[y * taps * 4];
    for (std::size_t k = 0; k < taps; ++k) {
      const std::uint32_t r = f.indices[y * taps + k];
      if (cache.slots != 0) {
        s.float_rows[l * taps + k] = cached_row(cache, plane, stride, r, begin, convert_end);
      } else {
        s.rows[l * taps + k] = plane + static_cast<std::ptrdiff_t>(r) * stride;
      }
    }
  }
  if (cache.slots != 0) {
    vertical4_any(s.float_rows.data(), w, taps, begin, end, out);
  } else {
    vertical4_any(s.rows.data(), w, taps, begin, end, out);
  }
}

// Slots for the widest span of rows any batch of four output rows reads;
// none when that would hold more than a few MiB or the filter has one tap.
void size_cache(RowCache& c, const ResampleFilter& f, std::size_t width, std::uint32_t out_h) {
  std::size_t span = 1;
  for (std::uint32_t y0 = 0; f.taps != 0 && y0 < out_h; y0 += 4) {
    std::uint32_t lo = UINT32_MAX;
    std::uint32_t hi = 0;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const std::size_t y = std::min<std::uint32_t>(y0 + l, out_h - 1);
      for (std::size_t k = 0; k < f.taps; ++k) {
        lo = std::min(lo, f.indices[y * f.taps + k]);
        hi = std::max(hi, f.indices[y * f.taps + k]);
      }
    }
    span = std::max<std::size_t>(span, hi - lo + 1);
  }
  std::size_t slots = 1;
  while (slots < span)
    slots *= 2;
  c.width = round4(width);
  constexpr std::size_t max_floats = std::size_t{1} << 20;
  // One tap reads a row for about one output row: converting on the way is cheaper.
  c.slots = width == 0 || f.taps <= 1 || slots * c.width > max_floats ? 0 : slots;
  c.rows.assign(c.slots * c.width, 0.0F);
  c.tags.assign(c.slots, UINT32_MAX);
  c.lo.assign(c.slots, 0);
  c.hi.assign(c.slots, 0);
}

struct Matrix4 {
  __m128 offset, scale, half, cr_to_r, cb_to_g, cr_to_g, cb_to_b, inv;
  explicit Matrix4(const ColourMatrix& m)
      : offset(_mm_set1_ps(m.luma_offset)),
        scale(_mm_set1_ps(m.luma_scale)),
        half(_mm_set1_ps(128.0F)),
        cr_to_r(_mm_set1_ps(m.cr_to_r)),
        cb_to_g(_mm_set1_ps(m.cb_to_g)),
        cr_to_g(_mm_set1_ps(m.cr_to_g)),
        cb_to_b(_mm_set1_ps(m.cb_to_b)),
        inv(_mm_set1_ps(inv255)) {}
};

// Ties up, lane by lane exactly as round_up_byte.
COMPOSE_INLINE __m128i round_up4(__m128 x) {
  return _mm_cvttps_epi32(clamp255(_mm_add_ps(x, _mm_set1_ps(0.5F))));
}

// Four pixels in lanes (A' already mapped), the arithmetic of convert_scalar; `up` selects the
// scalar rounding (ties up) over the four-wide one (ties to even).
template <bool Up>
COMPOSE_INLINE __m128i pixels4(const Matrix4& m, __m128 y, __m128 ap, __m128 u, __m128 v) {
  const __m128 yp = _mm_mul_ps(_mm_sub_ps(y, m.offset), m.scale);
  const __m128 upr = _mm_sub_ps(u, m.half);
  const __m128 vpr = _mm_sub_ps(v, m.half);
  const __m128 r = clamp255(_mm_add_ps(yp, _mm_mul_ps(m.cr_to_r, vpr)));
  const __m128 g =
      clamp255(_mm_sub_ps(_mm_sub_ps(yp, _mm_mul_ps(m.cb_to_g, upr)), _mm_mul_ps(m.cr_to_g, vpr)));
  const __m128 b = clamp255(_mm_add_ps(yp, _mm_mul_ps(m.cb_to_b, upr)));
  const __m128 a = _mm_mul_ps(ap, m.inv);
  __m128i bi;
  __m128i gi;
  __m128i ri;
  __m128i ai;
  if constexpr (Up) {
    bi = round_up4(_mm_mul_ps(b, a));
    gi = round_up4(_mm_mul_ps(g, a));
    ri = round_up4(_mm_mul_ps(r, a));
    ai = round_up4(ap);
  } else {
    bi = _mm_cvtps_epi32(_mm_mul_ps(b, a));
    gi = _mm_cvtps_epi32(_mm_mul_ps(g, a));
    ri = _mm_cvtps_epi32(_mm_mul_ps(r, a));
    ai = _mm_cvtps_epi32(ap);
  }
  return _mm_or_si128(_mm_or_si128(bi, _mm_slli_epi32(gi, 8)),
                      _mm_or_si128(_mm_slli_epi32(ri, 16), _mm_slli_epi32(ai, 24)));
}

// A horizontal filter as plain pointers: the passes below copy it into
// locals, so their vector stores (which may alias anything) do not make the
// compiler reload the tables every column.
struct Taps {
  const std::uint32_t* indices = nullptr;
  const float* weights = nullptr;
  std::size_t taps = 0;
};
Taps taps_of(const BroadcastFilter& f) {
  return {f.indices.data(), f.weights.data(), f.taps};
}

// Output column `col` of the batch's four rows of one plane.
template <std::size_t Fixed>
COMPOSE_INLINE __m128 column_one(const Taps& f, std::size_t col, const float* a) {
  const std::size_t taps = Fixed != 0 ? Fixed : f.taps;
  const std::uint32_t* idx = f.indices + col * taps;
  if constexpr (Fixed == 1) {
    return _mm_load_ps(a + idx[0]);
  } else {
    return sum_taps<Fixed>(taps, f.weights + col * taps * 4,
                           [&](std::size_t k) { return _mm_load_ps(a + idx[k]); });
  }
}

// Output column `col` of the batch's four rows: two planes through one
// horizontal filter, sharing its index and weight loads.
template <std::size_t Fixed>
COMPOSE_INLINE void column_pair(const Taps& f, std::size_t col, const float* a, const float* b,
                                __m128& out_a, __m128& out_b) {
  const std::size_t taps = Fixed != 0 ? Fixed : f.taps;
  const std::uint32_t* idx = f.indices + col * taps;
  if constexpr (Fixed == 1) {
    out_a = _mm_load_ps(a + idx[0]);
    out_b = _mm_load_ps(b + idx[0]);
    return;
  }
  const float* w = f.weights + col * taps * 4;
  out_a = sum_taps<Fixed>(taps, w, [&](std::size_t k) { return _mm_load_ps(a + idx[k]); });
  out_b = sum_taps<Fixed>(taps, w, [&](std::size_t k) { return _mm_load_ps(b + idx[k]); });
}

struct BatchInput {
  const float* luma4;
  const float* alpha4;
  const float* u4;
  const float* v4;
  float* ap4;  // A' of each output column's four rows
  Taps luma;
  Taps chroma;
};

// Tap counts for the batch passes: 1 to 4 fixed at compile time, `any` read
// from the filter, `copy` for the identity luma filter, `none` without chroma.
constexpr std::size_t any = 0;
constexpr std::size_t copy = 100;
constexpr std::size_t none = 101;

constexpr std::size_t unknown = SIZE_MAX;

// A pixel whose A' is below a quarter comes out as four zero bytes whatever
// its colour: A' and every product with a = A' / 255 (at most A' plus a few
// ulps) stay below 0.5, which rounds to 0 both ways. Decoded alpha rings a
// little above black around the shape, so this, not A' > 0, finds the
// columns worth their colour.
COMPOSE_INLINE bool visible(__m128 ap) {
  return _mm_movemask_ps(_mm_cmpge_ps(ap, _mm_set1_ps(0.25F))) != 0;
}

// A' of the output columns [from, to) of the batch into ap4; returns the
// columns from the first to the last where some row is visible. The colour
// planes are only needed for the columns in between.
template <std::size_t LumaTaps>
ColumnRange alpha_batch(const BatchInput& batch, const Matrix4& matrix, std::size_t from,
                        std::size_t to) {
  const BatchInput in = batch;
  const Matrix4 m = matrix;
  ColumnRange live{to, 0};
  for (std::size_t col = from; col < to; ++col) {
    __m128 a;
    if constexpr (LumaTaps == copy) {
      a = _mm_load_ps(in.alpha4 + 4 * col);
    } else {
      a = column_one<LumaTaps>(in.luma, col, in.alpha4);
    }
    const __m128 ap = clamp255(_mm_mul_ps(_mm_sub_ps(a, m.offset), m.scale));
    _mm_store_ps(in.ap4 + 4 * col, ap);
    if (visible(ap)) {
      live.first = std::min(live.first, col);
      live.end = col + 1;
    }
  }
  if (live.end == 0) live.first = 0;
  return live;
}

// The columns [first, end) of a picture row between its first and last byte
// above `black`; empty when there is none.
ColumnRange lit_span(const std::uint8_t* row, std::size_t width, std::uint8_t black) {
  const __m128i floor = _mm_set1_epi8(static_cast<char>(black));
  const __m128i zero = _mm_setzero_si128();
  // Bit i set when byte i of the sixteen is above black.
  const auto above = [&](const std::uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, floor), zero)) & 0xffff;
  };
  std::size_t first = 0;
  for (; first + 16 <= width; first += 16) {
    if (const int bits = above(row + first); bits != 0) {
      first += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
      break;
    }
  }
  if (first + 16 > width) {
    while (first < width && row[first] <= black)
      ++first;
  }
  if (first >= width) return {};
  std::size_t end = width;
  for (; end >= first + 16; end -= 16) {
    if (const int bits = above(row + end - 16); bits != 0) {
      end -= static_cast<std::size_t>(__builtin_clz(static_cast<unsigned>(bits)) - 16);
      break;
    }
  }
  if (end < first + 16) {
    while (row[end - 1] <= black)
      --end;
  }
  return {first, end};
}

template <std::size_t LumaTaps, std::size_t ChromaTaps, bool Up>
COMPOSE_INLINE __m128i column_pixels(const BatchInput& in, const Matrix4& m, std::size_t col) {
  const __m128 ap = _mm_load_ps(in.ap4 + 4 * col);
  if (!visible(ap)) return _mm_setzero_si128();
  __m128 y;
  if constexpr (LumaTaps == copy) {
    y = _mm_load_ps(in.luma4 + 4 * col);
  } else {
    y = column_one<LumaTaps>(in.luma, col, in.luma4);
  }
  __m128 u = _mm_set1_ps(128.0F);
  __m128 v = u;
  if constexpr (ChromaTaps != none) column_pair<ChromaTaps>(in.chroma, col, in.u4, in.v4, u, v);
  return pixels4<Up>(m, y, ap, u, v);
}

// Four columns' pixels (each vector one column's four rows) into the rows.
COMPOSE_INLINE void store_columns(const __m128i (&px)[4], std::size_t lanes, std::size_t count,
                                  std::size_t stride, std::uint8_t* out) {
  __m128 c0 = _mm_castsi128_ps(px[0]);
  __m128 c1 = _mm_castsi128_ps(px[1]);
  __m128 c2 = _mm_castsi128_ps(px[2]);
  __m128 c3 = _mm_castsi128_ps(px[3]);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  const __m128 rows[4] = {c0, c1, c2, c3};
  for (std::size_t l = 0; l < lanes; ++l) {
    std::uint8_t* dst = out + l * stride;
    if (count == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_castps_si128(rows[l]));
    } else {
      alignas(16) std::uint8_t tmp[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), _mm_castps_si128(rows[l]));
      std::memcpy(dst, tmp, count * 4);
    }
  }
}

// The colour horizontal passes and pixel conversion of one batch over the
// groups of four columns that hold `live`, transposed back to rows only as
// finished pixels; the other columns are cleared. Whole groups of four take
// the four-wide rounding; the last one to three pixels of a row the scalar one.
template <std::size_t LumaTaps, std::size_t ChromaTaps>
void finish_batch(const BatchInput& batch, const Matrix4& matrix, std::uint32_t out_w,
                  std::size_t lanes, ColumnRange live, std::uint8_t* out) {
  const BatchInput in = batch;
  const Matrix4 m = matrix;
  const std::size_t stride = std::size_t{out_w} * 4;
  const std::size_t whole = std::size_t{out_w} / 4 * 4;
  const std::size_t begin = live.first / 4 * 4;
  const std::size_t end = std::min(round4(live.end), whole);
  const std::size_t done = live.end > whole ? out_w : end;
  for (std::size_t l = 0; l < lanes; ++l) {
    std::memset(out + l * stride, 0, begin * 4);
    std::memset(out + l * stride + done * 4, 0, (out_w - done) * 4);
  }
  __m128i px[4];
  for (std::size_t i = begin; i < end; i += 4) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j)
      px[j] = column_pixels<LumaTaps, ChromaTaps, false>(in, m, i + j);
    store_columns(px, lanes, 4, stride, out + 4 * i);
  }
  if (done > whole) {
    for (std::size_t j = 0; j < 4; ++j) {
      px[j] = column_pixels<LumaTaps, ChromaTaps, true>(
          in, m, std::min<std::size_t>(whole + j, out_w - 1));
    }
    store_columns(px, lanes, out_w - whole, stride, out + 4 * whole);
  }
}

using AlphaFn = ColumnRange (*)(const BatchInput&, const Matrix4&, std::size_t, std::size_t);
using FinishFn = void (*)(const BatchInput&, const Matrix4&, std::uint32_t, std::size_t,
                          ColumnRange, std::uint8_t*);

AlphaFn alpha_for(std::size_t luma_taps) {
  switch (luma_taps) {
    case copy:
      return alpha_batch<copy>;
    case 1:
      return alpha_batch<1>;
    case 2:
      return alpha_batch<2>;
    case 3:
      return alpha_batch<3>;
    case 4:
      return alpha_batch<4>;
    default:
      return alpha_batch<any>;
  }
}

template <std::size_t LumaTaps>
FinishFn finish_for_chroma(std::size_t chroma_taps) {
  switch (chroma_taps) {
    case none:
      return finish_batch<LumaTaps, none>;
    case 1:
      return finish_batch<LumaTaps, 1>;
    case 2:
      return finish_batch<LumaTaps, 2>;
    case 3:
      return finish_batch<LumaTaps, 3>;
    default:
      return finish_batch<LumaTaps, any>;
  }
}

FinishFn finish_for(std::size_t luma_taps, std::size_t chroma_taps) {
  switch (luma_taps) {
    case copy:
      return finish_for_chroma<copy>(chroma_taps);
    case 1:
      return finish_for_chroma<1>(chroma_taps);
    case 2:
      return finish_for_chroma<2>(chroma_taps);
    case 3:
      return finish_for_chroma<3>(chroma_taps);
    case 4:
      return finish_for_chroma<4>(chroma_taps);
    default:
      return finish_for_chroma<any>(chroma_taps);
  }
}

ColumnReach reach_of(const ResampleFilter& f) {
  const std::size_t n = f.positions();
  ColumnReach r{std::vector<std::uint32_t>(n), std::vector<std::uint32_t>(n)};
  std::uint32_t hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < f.taps; ++k)
      hi = std::max(hi, f.indices[i * f.taps + k]);
    r.highest[i] = hi;
  }
  std::uint32_t lo = UINT32_MAX;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t k = 0; k < f.taps; ++k)
      lo = std::min(lo, f.indices[i * f.taps + k]);
    r.lowest[i] = lo;
  }
  return r;
}

// The picture columns the output columns `out` (not empty) read, starting
// at a multiple of four as the vertical pass wants.
ColumnRange read_by(const ColumnReach& r, ColumnRange out) {
  return {std::size_t{r.lowest[out.first]} / 4 * 4, std::size_t{r.highest[out.end - 1]} + 1};
}

// The output columns that read any of the picture columns `in` (not empty).
ColumnRange reading(const ColumnReach& r, ColumnRange in) {
  const auto first = std::lower_bound(r.highest.begin(), r.highest.end(), in.first);
  const auto end = std::upper_bound(r.lowest.begin(), r.lowest.end(), in.end - 1);
  return {static_cast<std::size_t>(first - r.highest.begin()),
          static_cast<std::size_t>(end - r.lowest.begin())};
}

// The picture columns where the mask rows a batch of output rows reads hold
// something above black. Each row is scanned once per picture, when a batch
// first reads it.
ColumnRange mask_columns(ComposerTables& s, const PictureView& picture, std::uint32_t y0,
                         std::uint32_t out_h, std::uint8_t black) {
  const ResampleFilter& f = s.v_alpha;
  ColumnRange seen{picture.width, 0};
  for (std::uint32_t l = 0; l < 4; ++l) {
    const std::size_t y = std::min<std::uint32_t>(y0 + l, out_h - 1);
    for (std::size_t k = 0; k < f.taps; ++k) {
      const std::uint32_t r = f.indices[y * f.taps + k];
      ColumnRange& row = s.lit[r];
      if (row.end == unknown) {
        row = lit_span(picture.luma + static_cast<std::ptrdiff_t>(r) * picture.luma_stride,
                       picture.width, black);
      }
      if (row.first < row.end) {
        seen.first = std::min(seen.first, row.first);
        seen.end = std::max(seen.end, row.end);
      }
    }
  }
  return seen;
}

void rebuild(ComposerTables& s, const ComposerGeometry& g, std::uint32_t cw, std::uint32_t ch) {
  s.h_luma = make_filter(g.w, g.out_w, 0);
  s.v_colour = make_filter(g.h >> 1, g.out_h, 0);
  s.v_alpha = make_filter(g.h >> 1, g.out_h, g.h - (g.h >> 1));
  if (g.has_chroma) {
    s.h_chroma = make_filter(cw, g.out_w, 0);
    const std::uint32_t c =
        std::clamp<std::uint32_t>(((g.h >> 1) + g.sv) >> g.sv, 1, std::max(ch, 1U));
    s.v_chroma = make_filter(c, g.out_h, 0);
  } else {
    s.h_chroma = {};
    s.v_chroma = {};
  }
  // Indices into the four-row buffers count four floats per column.
  s.hb_luma = broadcast_of(s.h_luma, 4);
  s.hb_chroma = broadcast_of(s.h_chroma, 4);
  s.vb_colour = broadcast_of(s.v_colour, 1);
  s.vb_alpha = broadcast_of(s.v_alpha, 1);
  s.vb_chroma = broadcast_of(s.v_chroma, 1);
  s.luma_reach = reach_of(s.h_luma);
  s.chroma_reach = reach_of(s.h_chroma);
  s.ap4.assign(std::size_t{g.out_w} * 4, 0.0F);
  s.luma4.assign(round4(g.w) * 4, 0.0F);
  s.alpha4.assign(round4(g.w) * 4, 0.0F);
  s.u4.assign(g.has_chroma ? round4(cw) * 4 : 0, 0.0F);
  s.v4.assign(g.has_chroma ? round4(cw) * 4 : 0, 0.0F);
  const std::size_t most = 4 * std::max({s.v_colour.taps, s.v_alpha.taps, s.v_chroma.taps});
  s.rows.assign(most, nullptr);
  s.float_rows.assign(most, nullptr);
  size_cache(s.colour_rows, s.v_colour, g.w, g.out_h);
  size_cache(s.alpha_rows, s.v_alpha, g.w, g.out_h);
  size_cache(s.u_rows, s.v_chroma, g.has_chroma ? cw : 0, g.out_h);
  size_cache(s.v_rows, s.v_chroma, g.has_chroma ? cw : 0, g.out_h);
  s.geometry = g;
  ++s.rebuilds;
}

}  // namespace

BroadcastFilter broadcast_of(const ResampleFilter& filter, std::uint32_t scale) {
  BroadcastFilter b;
  b.taps = filter.taps;
  b.indices.reserve(filter.indices.size());
  for (const std::uint32_t i : filter.indices)
    b.indices.push_back(i * scale);
  b.weights.reserve(filter.weights.size() * 4);
  for (const float w : filter.weights)
    b.weights.insert(b.weights.end(), 4, w);
  return b;
}

void convert_row(const ColourMatrix& m, std::span<const float> y, std::span<const float> a,
                 std::span<const float> u, std::span<const float> v, std::uint8_t* out, bool simd) {
  const std::size_t n = std::min({y.size(), a.size(), u.size(), v.size()});
  std::size_t x = 0;
  if (simd) {
    for (; x + 4 <= n; x += 4)
      convert_four(m, &y[x], &a[x], &u[x], &v[x], out + 4 * x);
  }
  for (; x < n; ++x)
    convert_scalar(m, y[x], a[x], u[x], v[x], out + 4 * x);
}

ComposerState::ComposerState() : tables_(std::make_unique<ComposerTables>()) {}
ComposerState::ComposerState(ComposerState&&) noexcept = default;
ComposerState& ComposerState::operator=(ComposerState&&) noexcept = default;
ComposerState::~ComposerState() = default;

void compose_picture(ComposerState& composer, const PictureView& picture, FrameBuffer& frame) {
  ComposerTables& state = composer.tables();
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  const bool has_chroma = picture.layout != Layout::I400;
  const ChromaShift shift = chroma_shift(picture.layout);
  const std::uint32_t cw = has_chroma ? shift.width(w) : 0;
  const std::uint32_t ch = has_chroma ? shift.height(h) : 0;
  const ComposerGeometry geometry{w, h, shift.x, shift.y, has_chroma, frame.width, frame.height};
  if (state.geometry != geometry) rebuild(state, geometry, cw, ch);
  frame.pixels.resize(std::size_t{frame.width} * frame.height * 4);
  if (frame.width == 0 || frame.height == 0) return;

  const ColourMatrix matrix = colour_matrix(picture.colour);
  const Matrix4 m(matrix);
  const BatchInput in{state.luma4.data(),
                      state.alpha4.data(),
                      has_chroma ? state.u4.data() : nullptr,
                      has_chroma ? state.v4.data() : nullptr,
                      state.ap4.data(),
                      taps_of(state.hb_luma),
                      taps_of(state.hb_chroma)};
  const std::size_t luma_taps = state.h_luma.identity ? copy : state.h_luma.taps;
  const AlphaFn alpha = alpha_for(luma_taps);
  const FinishFn finish = finish_for(luma_taps, has_chroma ? state.h_chroma.taps : none);
  // A new picture: nothing cached is valid.
  for (RowCache* c : {&state.colour_rows, &state.alpha_rows, &state.u_rows, &state.v_rows})
    std::fill(c->tags.begin(), c->tags.end(), UINT32_MAX);
  const auto black = static_cast<std::uint8_t>(matrix.luma_offset);
  state.lit.assign(h, ColumnRange{0, unknown});
  for (std::uint32_t y0 = 0; y0 < frame.height; y0 += 4) {
    // Alpha first, and only where the mask rows hold something above black:
    // a tap sum is at most its largest input plus a few ulps (the weights
    // are non-negative and sum to one), so output columns that read only
    // black stay invisible. The colour planes follow only where the alpha
    // leaves something to see.
    ColumnRange live;
    if (const ColumnRange seen = mask_columns(state, picture, y0, frame.height, black);
        seen.first < seen.end) {
      const ColumnRange lit = reading(state.luma_reach, seen);
      if (lit.first < lit.end) {
        // Whole groups of four, as the pixels are finished.
        const ColumnRange groups{lit.first / 4 * 4,
                                 std::min<std::size_t>(round4(lit.end), frame.width)};
        const ColumnRange mask = read_by(state.luma_reach, groups);
        vertical_batch(state, state.v_alpha, state.vb_alpha, state.alpha_rows, picture.luma,
                       picture.luma_stride, w, mask.first, mask.end, y0, frame.height,
                       state.alpha4.data());
        live = alpha(in, m, groups.first, groups.end);
      }
    }
    if (live.first < live.end) {
      const ColumnRange luma = read_by(state.luma_reach, live);
      vertical_batch(state, state.v_colour, state.vb_colour, state.colour_rows, picture.luma,
                     picture.luma_stride, w, luma.first, luma.end, y0, frame.height,
                     state.luma4.data());
      if (has_chroma) {
        const ColumnRange chroma = read_by(state.chroma_reach, live);
        vertical_batch(state, state.v_chroma, state.vb_chroma, state.u_rows, picture.u,
                       picture.chroma_stride, cw, chroma.first, chroma.end, y0, frame.height,
                       state.u4.data());
        vertical_batch(state, state.v_chroma, state.vb_chroma, state.v_rows, picture.v,
                       picture.chroma_stride, cw, chroma.first, chroma.end, y0, frame.height,
                       state.v4.data());
      }
    }
    const std::size_t lanes = std::min<std::uint32_t>(4, frame.height - y0);
    finish(in, m, frame.width, lanes, live,
           frame.pixels.data() + std::size_t{y0} * frame.width * 4);
  }
}

}  // namespace media
