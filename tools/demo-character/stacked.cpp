#include "stacked.hpp"

#include <cstring>

namespace demo {

std::vector<std::uint8_t> stack_frame(const std::uint8_t* argb, std::size_t stride,
                                      std::size_t size, std::size_t bleed) {
  const std::size_t n = size * size;
  std::vector<std::uint8_t> out(n * 6);
  std::uint8_t* colour = out.data();
  std::uint8_t* mask = out.data() + n * 3;
  // known: 1 where the colour half holds a trusted colour.
  std::vector<std::uint8_t> known(n, 0);
  for (std::size_t y = 0; y < size; ++y) {
    for (std::size_t x = 0; x < size; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, argb + y * stride + x * 4, 4);
      const std::uint32_t a = word >> 24;
      const std::size_t i = y * size + x;
      mask[i * 3] = mask[i * 3 + 1] = mask[i * 3 + 2] = static_cast<std::uint8_t>(a);
      if (a < solid_alpha) continue;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t premultiplied = (word >> (16 - 8 * c)) & 0xff;
        const std::uint32_t straight = (premultiplied * 255 + a / 2) / a;
        colour[i * 3 + c] = static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
      }
      known[i] = 1;
    }
  }

  // Each round gives every unknown pixel next to known ones their average.
  std::vector<std::uint8_t> next = known;
  for (std::size_t round = 0; round < bleed; ++round) {
    bool grew = false;
    for (std::size_t y = 0; y < size; ++y) {
      for (std::size_t x = 0; x < size; ++x) {
        const std::size_t i = y * size + x;
        if (known[i] != 0) continue;
        unsigned sum[3] = {0, 0, 0};
        unsigned count = 0;
        for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= y + 1 && ny < size; ++ny) {
          for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= x + 1 && nx < size; ++nx) {
            const std::size_t j = ny * size + nx;
            if (known[j] == 0) continue;
            for (int c = 0; c < 3; ++c)
              sum[c] += colour[j * 3 + c];
            ++count;
          }
        }
        if (count == 0) continue;
        for (int c = 0; c < 3; ++c)
          colour[i * 3 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        next[i] = 1;
        grew = true;
      }
    }
    known = next;
    if (!grew) break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (known[i] == 0) std::memcpy(colour + i * 3, outside_rgb, 3);
  }
  return out;
}

}  // namespace demo
