// Standard streams of the command-line tools.
#pragma once

namespace platform {

// Standard output writes bytes as they are: Windows' text mode would put a CR
// before each LF, and tools must print the same bytes everywhere.
void set_stdout_binary();

}  // namespace platform
