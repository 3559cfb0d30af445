// The keep job's thread "pondel-keep": downloads a whole release into the
// kept store, then records it, off the player's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/wake.hpp"
#include "base/worker.hpp"
#include "player/error.hpp"
#include "player/kept.hpp"
#include "player/release.hpp"

namespace player {

using KeepResult = std::expected<KeptRelease, ContentError>;

// The result arrives once on results(), and the thread then calls the
// wake-up hook. Dropping the handle (or stop_and_join) stops a download in
// flight within a fraction of a second and waits for the thread, so no job
// outlives its owner; the job then ends with a failure and leaves the kept
// release as it was.
using KeepThread = base::Worker<KeepResult>;

KeepThread start_keep(std::shared_ptr<KeptStore> store, std::string delivery_text,
                      std::string release_id, std::uint64_t number, base::WakeUp wake);

}  // namespace player
