#include "platform/console.hpp"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace platform {

void set_stdout_binary() {
  // Nothing to do about a failed flush here; the mode change matters.
  static_cast<void>(std::fflush(stdout));
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace platform
