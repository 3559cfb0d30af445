#include "platform/console.hpp"

namespace platform {

void set_stdout_binary() {}  // there is only one mode

}  // namespace platform
