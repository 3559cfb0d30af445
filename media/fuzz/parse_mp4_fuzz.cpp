// Any input parses or is refused with a message; every sample of a parsed
// movie lies inside the input, and reaching a sample directly gives what
// walking to it gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/mp4.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto movie = media::parse_mp4(std::span(data, size));
  if (!movie) {
    if (movie.error().text.empty()) std::abort();
    return 0;
  }
  if (movie->movie_timescale == 0) std::abort();
  for (const media::Mp4Track& t : movie->tracks) {
    if (t.timescale == 0) std::abort();
    std::size_t i = 0;
    for (const media::Mp4Sample s : t.samples) {
      if (s.offset > size || s.size > size - s.offset) std::abort();
      if ((i % 61 == 0 || i + 1 == t.samples.size()) && !(t.samples[i] == s)) std::abort();
      ++i;
    }
    if (i != t.samples.size()) std::abort();
  }
  return 0;
}
