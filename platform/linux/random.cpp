#include "platform/random.hpp"

#include <cerrno>

#include <sys/random.h>

namespace platform {

bool system_random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  // getrandom gives at most 32 MiB per call and may be interrupted.
  for (int attempts = 0; done < out.size() && attempts < 64; ++attempts) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return done == out.size();
}

}  // namespace platform
