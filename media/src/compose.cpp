#include "media/compose.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace media {

ResampleFilter make_filter(std::uint32_t src, std::uint32_t dst, std::uint32_t offset) {
  src = std::max<std::uint32_t>(src, 1);
  dst = std::max<std::uint32_t>(dst, 1);
  const double f = static_cast<double>(src) / static_cast<double>(dst);
  const double g = std::max(f, 1.0);

  struct Tap {
    std::uint32_t index;
    float weight;
  };
  std::vector<std::vector<Tap>> positions(dst);
  std::size_t taps = 0;
  for (std::uint32_t i = 0; i < dst; ++i) {
    std::vector<Tap>& list = positions[i];
    const double m = (i + 0.5) * f - 0.5;
    const auto first = static_cast<std::int64_t>(std::floor(m - g)) + 1;
    const auto last = static_cast<std::int64_t>(std::ceil(m + g)) - 1;
    double sum = 0;
    for (std::int64_t j = first; j <= last; ++j) {
      const double w = 1.0 - std::abs(static_cast<double>(j) - m) / g;
      if (w <= 1e-6) continue;
      const auto index =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, src - 1)) + offset;
      auto same =
          std::find_if(list.begin(), list.end(), [&](const Tap& t) { return t.index == index; });
      if (same != list.end()) {
        same->weight += static_cast<float>(w);
      } else {
        list.push_back({index, static_cast<float>(w)});
      }
      sum += w;
    }
    for (Tap& t : list)
      t.weight = static_cast<float>(static_cast<double>(t.weight) / sum);
    taps = std::max(taps, list.size());
  }

  ResampleFilter out;
  out.taps = taps;
  out.indices.reserve(std::size_t{dst} * taps);
  out.weights.reserve(std::size_t{dst} * taps);
  for (const std::vector<Tap>& list : positions) {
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
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
      const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
      const __m128 v0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
      const __m128 v1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
      const __m128 v2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
      const __m128 v3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
      _mm_storeu_ps(acc + x, _mm_add_ps(_mm_loadu_ps(acc + x), _mm_mul_ps(v0, w4)));
      _mm_storeu_ps(acc + x + 4, _mm_add_ps(_mm_loadu_ps(acc + x + 4), _mm_mul_ps(v1, w4)));
      _mm_storeu_ps(acc + x + 8, _mm_add_ps(_mm_loadu_ps(acc + x + 8), _mm_mul_ps(v2, w4)));
      _mm_storeu_ps(acc + x + 12, _mm_add_ps(_mm_loadu_ps(acc + x + 12), _mm_mul_ps(v3, w4)));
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

LaneFilter lanes_of(const ResampleFilter& filter) {
  LaneFilter l;
  l.taps = filter.taps;
  l.groups = filter.positions() / 4;
  l.indices.resize(l.groups * l.taps * 4);
  l.weights.resize(l.groups * l.taps * 8);
  for (std::size_t g = 0; g < l.groups; ++g) {
    for (std::size_t k = 0; k < l.taps; ++k) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        const std::size_t from = (4 * g + lane) * l.taps + k;
        l.indices[(g * l.taps + k) * 4 + lane] = filter.indices[from];
        l.weights[(g * l.taps + k) * 8 + 2 * lane] = filter.weights[from];
        l.weights[(g * l.taps + k) * 8 + 2 * lane + 1] = filter.weights[from];
      }
    }
  }
  return l;
}

void interleave_rows(std::span<const float> a, std::span<const float> b, std::span<float> out) {
  const std::size_t n = std::min({a.size(), b.size(), out.size() / 2});
  std::size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m128 va = _mm_loadu_ps(&a[x]);
    const __m128 vb = _mm_loadu_ps(&b[x]);
    _mm_storeu_ps(&out[2 * x], _mm_unpacklo_ps(va, vb));
    _mm_storeu_ps(&out[2 * x + 4], _mm_unpackhi_ps(va, vb));
  }
  for (; x < n; ++x) {
    out[2 * x] = a[x];
    out[2 * x + 1] = b[x];
  }
}

void horizontal_pass_pair(const ResampleFilter& filter, const LaneFilter& lanes,
                          std::span<const float> interleaved, std::span<float> out_a,
                          std::span<float> out_b) {
  const std::size_t n = std::min({filter.positions(), out_a.size(), out_b.size()});
  const std::size_t taps = filter.taps;
  const std::size_t groups = std::min(lanes.groups, n / 4);
  const float* ab = interleaved.data();
  // Outputs 0, 1 and 2, 3 of a group as (a, b) pairs: one 64-bit load per index.
  const auto pairs = [ab](const std::uint32_t* i, __m128& lo, __m128& hi) {
    const auto load = [ab](std::uint32_t at) {
      return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(ab + 2 * std::size_t{at})));
    };
    lo = _mm_movelh_ps(load(i[0]), load(i[1]));
    hi = _mm_movelh_ps(load(i[2]), load(i[3]));
  };
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint32_t* idx = &lanes.indices[g * taps * 4];
    const float* w = &lanes.weights[g * taps * 8];
    __m128 lo;
    __m128 hi;
    if (taps == 1) {
      pairs(idx, lo, hi);
    } else if (taps == 2) {
      __m128 lo0;
      __m128 hi0;
      __m128 lo1;
      __m128 hi1;
      pairs(idx, lo0, hi0);
      pairs(idx + 4, lo1, hi1);
      lo = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(w + 8), lo1), _mm_mul_ps(_mm_loadu_ps(w), lo0));
      hi = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(w + 12), hi1), _mm_mul_ps(_mm_loadu_ps(w + 4), hi0));
    } else {
      lo = _mm_setzero_ps();
      hi = _mm_setzero_ps();
      for (std::size_t k = 0; k < taps; ++k) {
        __m128 l;
        __m128 h;
        pairs(idx + 4 * k, l, h);
        lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(w + 8 * k), l));
        hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(w + 8 * k + 4), h));
      }
    }
    _mm_storeu_ps(&out_a[4 * g], _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(&out_b[4 * g], _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // The rest one by one, as horizontal_pass does them.
  const std::uint32_t* idx = filter.indices.data();
  const float* w = filter.weights.data();
  const auto a = [ab](std::uint32_t at) { return ab[2 * std::size_t{at}]; };
  const auto b = [ab](std::uint32_t at) { return ab[2 * std::size_t{at} + 1]; };
  for (std::size_t i = 4 * groups; i < n; ++i) {
    if (taps == 1) {
      out_a[i] = a(idx[i]);
      out_b[i] = b(idx[i]);
    } else if (taps == 2) {
      out_a[i] = w[2 * i + 1] * a(idx[2 * i + 1]) + w[2 * i] * a(idx[2 * i]);
      out_b[i] = w[2 * i + 1] * b(idx[2 * i + 1]) + w[2 * i] * b(idx[2 * i]);
    } else {
      float sa = 0;
      float sb = 0;
      for (std::size_t k = 0; k < taps; ++k) {
        sa += w[i * taps + k] * a(idx[i * taps + k]);
        sb += w[i * taps + k] * b(idx[i * taps + k]);
      }
      out_a[i] = sa;
      out_b[i] = sb;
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

__m128 clamp255(__m128 x) {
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

void resize(std::vector<float>& row, std::size_t n, float value) {
  row.assign(n, value);
}

void rebuild(ComposerState& s, const ComposerGeometry& g, std::uint32_t cw, std::uint32_t ch) {
  s.h_luma = make_filter(g.w, g.out_w, 0);
  s.h_luma_lanes = lanes_of(s.h_luma);
  s.v_colour = make_filter(g.h >> 1, g.out_h, 0);
  s.v_alpha = make_filter(g.h >> 1, g.out_h, g.h - (g.h >> 1));
  if (g.has_chroma) {
    s.h_chroma = make_filter(cw, g.out_w, 0);
    s.h_chroma_lanes = lanes_of(s.h_chroma);
    const std::uint32_t c =
        std::clamp<std::uint32_t>(((g.h >> 1) + g.sv) >> g.sv, 1, std::max(ch, 1U));
    s.v_chroma = make_filter(c, g.out_h, 0);
  } else {
    s.h_chroma = {};
    s.h_chroma_lanes = {};
    s.v_chroma = {};
  }
  resize(s.luma_row, g.w, 0.0F);
  resize(s.alpha_row, g.w, 0.0F);
  resize(s.u_row, g.has_chroma ? cw : 0, 0.0F);
  resize(s.v_row, g.has_chroma ? cw : 0, 0.0F);
  resize(s.luma_alpha, 2 * std::size_t{g.w}, 0.0F);
  resize(s.u_v, g.has_chroma ? 2 * std::size_t{cw} : 0, 0.0F);
  resize(s.luma_out, g.out_w, 0.0F);
  resize(s.alpha_out, g.out_w, 0.0F);
  resize(s.u_out, g.out_w, 128.0F);
  resize(s.v_out, g.out_w, 128.0F);
  s.geometry = g;
  ++s.rebuilds;
}

template <class T>
std::span<const T> taps_of(const std::vector<T>& all, std::size_t taps, std::size_t y) {
  return std::span(all).subspan(y * taps, taps);
}

}  // namespace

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

void compose_picture(ComposerState& state, const PictureView& picture, FrameBuffer& frame) {
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  const bool has_chroma = picture.layout != Layout::I400;
  const std::uint32_t sh = picture.layout == Layout::I420 || picture.layout == Layout::I422 ? 1 : 0;
  const std::uint32_t sv = picture.layout == Layout::I420 ? 1 : 0;
  const std::uint32_t cw = has_chroma ? (w + sh) >> sh : 0;
  const std::uint32_t ch = has_chroma ? (h + sv) >> sv : 0;
  const ComposerGeometry geometry{w, h, sh, sv, has_chroma, frame.width, frame.height};
  if (state.geometry != geometry) rebuild(state, geometry, cw, ch);
  frame.pixels.resize(std::size_t{frame.width} * frame.height * 4);

  const ColourMatrix m = colour_matrix(picture.colour);
  const PlaneView luma{picture.luma, picture.luma_stride, w, h};
  const PlaneView u{picture.u, picture.chroma_stride, cw, ch};
  const PlaneView v{picture.v, picture.chroma_stride, cw, ch};
  const bool skip_h = state.h_luma.identity;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    vertical_pass(taps_of(state.v_colour.indices, state.v_colour.taps, y),
                  taps_of(state.v_colour.weights, state.v_colour.taps, y), luma, state.luma_row);
    vertical_pass(taps_of(state.v_alpha.indices, state.v_alpha.taps, y),
                  taps_of(state.v_alpha.weights, state.v_alpha.taps, y), luma, state.alpha_row);
    if (has_chroma) {
      const auto ci = taps_of(state.v_chroma.indices, state.v_chroma.taps, y);
      const auto cwts = taps_of(state.v_chroma.weights, state.v_chroma.taps, y);
      vertical_pass(ci, cwts, u, state.u_row);
      vertical_pass(ci, cwts, v, state.v_row);
      interleave_rows(state.u_row, state.v_row, state.u_v);
      horizontal_pass_pair(state.h_chroma, state.h_chroma_lanes, state.u_v, state.u_out,
                           state.v_out);
    }
    if (!skip_h) {
      interleave_rows(state.luma_row, state.alpha_row, state.luma_alpha);
      horizontal_pass_pair(state.h_luma, state.h_luma_lanes, state.luma_alpha, state.luma_out,
                           state.alpha_out);
    }
    std::span<const float> yrow = skip_h ? state.luma_row : state.luma_out;
    std::span<const float> arow = skip_h ? state.alpha_row : state.alpha_out;
    yrow = yrow.first(std::min<std::size_t>(yrow.size(), frame.width));
    convert_row(m, yrow, arow, state.u_out, state.v_out,
                frame.pixels.data() + std::size_t{y} * frame.width * 4);
  }
}

}  // namespace media
