// Any input gives a frame of the asked size or an error; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/still.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the target size, so resizing is fuzzed too.
  const std::uint32_t w = 1 + data[0] % 64;
  const std::uint32_t h = 1 + data[1] % 64;
  auto frame = media::decode_still_bytes(std::span(data + 2, size - 2), w, h);
  if (frame) {
    if (frame->pixels.size() != std::size_t{w} * h * 4) std::abort();
    for (std::size_t i = 0; i < frame->pixels.size(); i += 4) {
      const std::uint8_t a = frame->pixels[i + 3];
      if (frame->pixels[i] > a || frame->pixels[i + 1] > a || frame->pixels[i + 2] > a)
        std::abort();
    }
  } else if (frame.error().text.empty()) {
    std::abort();
  }
  return 0;
}
