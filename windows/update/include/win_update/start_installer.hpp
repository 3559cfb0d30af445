// Starts a verified installer for the quit sequence (main thread): checked
// again (plan.expected) through a handle that lets others only read the file
// until the installer process exists; then detached, in its own process
// group, so it outlives the app that is quitting and asks it to quit
// (--quit-running) while it installs.
#pragma once

#include <expected>
#include <string>

#include "update/updater.hpp"

namespace win_update {

// The error says which failed: opening, the check, or the start (the
// system's text with its code).
std::expected<void, std::string> start_installer(const update::InstallPlan& plan);

}  // namespace win_update
