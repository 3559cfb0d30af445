// Any input parses or is refused with a message; every sample of a parsed
// movie lies inside the input.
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
    for (const media::Mp4Sample& s : t.samples) {
      if (s.offset > size || s.size > size - s.offset) std::abort();
    }
  }
  return 0;
}
