// check --media: the delivery's files opened as the player opens them.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "player/library.hpp"

namespace tool {

// Writes one line for each clip, sound and still in `dir` that the player
// would refuse or play without sound; false when any would be refused.
bool check_media(const player::Library& library, const std::filesystem::path& dir,
                 std::ostream& out);

}  // namespace tool
