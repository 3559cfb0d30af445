#include "picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace encode {
namespace {

// Pixels with less alpha than this take their colour from solid
// neighbours: divided out of so little alpha, their own is mostly rounding.
constexpr float solid_alpha = 24.0F;

// BT.709, as the composer reads an unspecified or BT.709 matrix.
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1.0 - kr - kb;

// How far colour is carried past the edge: 4:2:0 chroma, the encoder's
// blur and the player's resampling to half the size all reach a few pixels.
// Where alpha is 0 the mask sits below the range's black, so that the
// encoder's ringing and noise around it still read as exactly transparent
// (on the desktop, alpha 0 lets the pointer through).
constexpr std::uint8_t transparent_luma = 8;

std::size_t bleed_reach(std::uint32_t size) {
  return 4 + size / 40;
}

struct Tap {
  std::uint32_t index;
  float weight;
};

// A triangle filter from src to dst positions, centre-aligned; its support
// widens with the scale when shrinking so that every source pixel counts.
std::vector<std::vector<Tap>> tent(std::uint32_t src, std::uint32_t dst) {
  const double f = static_cast<double>(src) / dst;
  const double g = std::max(f, 1.0);
  std::vector<std::vector<Tap>> taps(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double m = (i + 0.5) * f - 0.5;
    double sum = 0;
    for (auto j = static_cast<long>(std::floor(m - g)) + 1; j < static_cast<long>(std::ceil(m + g));
         ++j) {
      const double w = 1.0 - std::abs(static_cast<double>(j) - m) / g;
      if (w <= 1e-6) continue;
      const auto index = static_cast<std::uint32_t>(std::clamp<long>(j, 0, src - 1));
      taps[i].push_back({index, static_cast<float>(w)});
      sum += w;
    }
    for (Tap& t : taps[i])
      t.weight = static_cast<float>(static_cast<double>(t.weight) / sum);
  }
  return taps;
}

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

double luma_of(const float* rgb) {
  return kr * static_cast<double>(rgb[0]) + kg * static_cast<double>(rgb[1]) +
         kb * static_cast<double>(rgb[2]);
}

std::uint8_t luma(const float* rgb) {
  return to_byte(16.0 + 219.0 / 255.0 * luma_of(rgb));
}

// The straight colour of every pixel: its own where it is solid enough,
// its solid neighbours' carried outwards ring by ring, and the mean of the
// solid pixels beyond that reach.
std::vector<float> straight_colour(const Square& square) {
  const std::size_t n = square.size;
  std::vector<float> colour(n * n * 3, 0.0F);
  std::vector<std::uint8_t> known(n * n, 0);
  double mean[3] = {0, 0, 0};
  std::size_t solid = 0;
  for (std::size_t i = 0; i < n * n; ++i) {
    const float* p = &square.pixels[i * 4];
    if (p[3] < solid_alpha) continue;
    for (int c = 0; c < 3; ++c) {
      colour[i * 3 + c] = std::min(255.0F, p[c] * 255.0F / p[3]);
      mean[c] += static_cast<double>(colour[i * 3 + c]);
    }
    known[i] = 1;
    ++solid;
  }

  const auto neighbours = [n](std::size_t i, auto&& visit) {
    const std::size_t x = i % n;
    const std::size_t y = i / n;
    for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= y + 1 && ny < n; ++ny) {
      for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= x + 1 && nx < n; ++nx) {
        if (nx != x || ny != y) visit(ny * n + nx);
      }
    }
  };
  std::vector<std::size_t> ring;
  std::vector<std::uint8_t> queued(n * n, 0);
  for (std::size_t i = 0; i < n * n; ++i) {
    if (known[i] != 0) continue;
    bool next_to_known = false;
    neighbours(i, [&](std::size_t j) { next_to_known = next_to_known || known[j] != 0; });
    if (next_to_known) {
      ring.push_back(i);
      queued[i] = 1;
    }
  }
  std::vector<std::size_t> next;
  for (std::size_t round = 0; round < bleed_reach(square.size) && !ring.empty(); ++round) {
    for (const std::size_t i : ring) {
      float sum[3] = {0, 0, 0};
      int count = 0;
      neighbours(i, [&](std::size_t j) {
        if (known[j] == 0) return;
        for (int c = 0; c < 3; ++c)
          sum[c] += colour[j * 3 + c];
        ++count;
      });
      for (int c = 0; c < 3; ++c)
        colour[i * 3 + c] = sum[c] / static_cast<float>(count);
    }
    next.clear();
    for (const std::size_t i : ring)
      known[i] = 1;
    for (const std::size_t i : ring) {
      neighbours(i, [&](std::size_t j) {
        if (known[j] != 0 || queued[j] != 0) return;
        queued[j] = 1;
        next.push_back(j);
      });
    }
    std::swap(ring, next);
  }
  for (double& m : mean)
    m = solid == 0 ? 128.0 : m / static_cast<double>(solid);
  for (std::size_t i = 0; i < n * n; ++i) {
    if (known[i] != 0) continue;
    for (int c = 0; c < 3; ++c)
      colour[i * 3 + c] = static_cast<float>(mean[c]);
  }
  return colour;
}

}  // namespace

Square fit_square(const RgbaImage& image, std::uint32_t size) {
  const double scale =
      std::min(static_cast<double>(size) / image.width, static_cast<double>(size) / image.height);
  const auto fitted = [&](std::uint32_t side) {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(side * scale)), 1,
                                     size);
  };
  const std::uint32_t w = fitted(image.width);
  const std::uint32_t h = fitted(image.height);
  const std::size_t sw = image.width;

  // Premultiplied source, then the horizontal pass, then the vertical one.
  std::vector<float> source(image.pixels.size());
  for (std::size_t i = 0; i < source.size(); i += 4) {
    const float a = image.pixels[i + 3];
    for (int c = 0; c < 3; ++c)
      source[i + c] = static_cast<float>(image.pixels[i + c]) * a / 255.0F;
    source[i + 3] = a;
  }
  const auto columns = tent(image.width, w);
  std::vector<float> wide(static_cast<std::size_t>(w) * image.height * 4, 0.0F);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      for (const Tap& t : columns[x]) {
        for (int c = 0; c < 4; ++c)
          wide[(y * w + x) * 4 + c] += source[(y * sw + t.index) * 4 + c] * t.weight;
      }
    }
  }
  const auto rows = tent(image.height, h);
  Square out{size, std::vector<float>(static_cast<std::size_t>(size) * size * 4, 0.0F)};
  const std::size_t ox = (size - w) / 2;
  const std::size_t oy = (size - h) / 2;
  for (std::size_t y = 0; y < h; ++y) {
    float* row = &out.pixels[((oy + y) * size + ox) * 4];
    for (const Tap& t : rows[y]) {
      const float* in = &wide[static_cast<std::size_t>(t.index) * w * 4];
      for (std::size_t k = 0; k < static_cast<std::size_t>(w) * 4; ++k)
        row[k] += in[k] * t.weight;
    }
  }
  // The filter's weights are positive, so only rounding can lift colour above alpha.
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c)
      out.pixels[i + c] = std::min(out.pixels[i + c], out.pixels[i + 3]);
  }
  return out;
}

StackedPlanes stack_square(const Square& square) {
  const std::size_t n = square.size;
  const std::size_t half = n / 2;
  StackedPlanes out{square.size, std::vector<std::uint8_t>(n * n * 2),
                    std::vector<std::uint8_t>(half * n, 128),
                    std::vector<std::uint8_t>(half * n, 128)};
  const std::vector<float> colour = straight_colour(square);
  for (std::size_t i = 0; i < n * n; ++i) {
    out.y[i] = luma(&colour[i * 3]);
    const auto a = static_cast<double>(square.pixels[i * 4 + 3]);
    out.y[n * n + i] = a < 0.5 ? transparent_luma : to_byte(16.0 + 219.0 / 255.0 * a);
  }
  // Chroma of the colour half from each 2 × 2 block's mean colour; the
  // alpha half's stays neutral.
  for (std::size_t cy = 0; cy < half; ++cy) {
    for (std::size_t cx = 0; cx < half; ++cx) {
      float rgb[3] = {0, 0, 0};
      for (const std::size_t y : {2 * cy, 2 * cy + 1}) {
        for (const std::size_t x : {2 * cx, 2 * cx + 1}) {
          for (int c = 0; c < 3; ++c)
            rgb[c] += colour[(y * n + x) * 3 + c] / 4.0F;
        }
      }
      const double l = luma_of(rgb);
      out.u[cy * half + cx] =
          to_byte(128.0 + 224.0 / 255.0 * (static_cast<double>(rgb[2]) - l) / (2.0 * (1.0 - kb)));
      out.v[cy * half + cx] =
          to_byte(128.0 + 224.0 / 255.0 * (static_cast<double>(rgb[0]) - l) / (2.0 * (1.0 - kr)));
    }
  }
  return out;
}

media::FrameBuffer to_frame(const Square& square) {
  media::FrameBuffer frame{std::vector<std::uint8_t>(square.pixels.size()), square.size,
                           square.size};
  for (std::size_t i = 0; i < square.pixels.size(); i += 4) {
    frame.pixels[i] = to_byte(static_cast<double>(square.pixels[i + 2]));
    frame.pixels[i + 1] = to_byte(static_cast<double>(square.pixels[i + 1]));
    frame.pixels[i + 2] = to_byte(static_cast<double>(square.pixels[i]));
    frame.pixels[i + 3] = to_byte(static_cast<double>(square.pixels[i + 3]));
  }
  return frame;
}

}  // namespace encode
