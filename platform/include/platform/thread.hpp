// Thread names, as debuggers, crash records and logs show them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Best effort: a system that cannot name threads ignores it. Linux keeps at
// most 15 bytes of the name.
void set_current_thread_name(std::string_view name);

// The calling thread's name, or "" when it has none or the system cannot tell.
std::string current_thread_name();

}  // namespace platform
