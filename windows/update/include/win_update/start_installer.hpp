// Starts a verified installer for the quit sequence (main thread): detached,
// in its own process group, so it outlives the app that is quitting and
// asks it to quit (--quit-running) while it installs.
#pragma once

#include <expected>
#include <string>

#include "update/updater.hpp"

namespace win_update {

// The error is the system's text with its code.
std::expected<void, std::string> start_installer(const update::InstallPlan& plan);

}  // namespace win_update
