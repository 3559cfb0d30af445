// The updater's build settings (CMake cache: PONDEL_UPDATE_FEED_URL,
// PONDEL_UPDATE_PUBLIC_KEY, PONDEL_MAX_UPDATE_BYTES), as UpdateInputs and
// CheckSettings take them. Empty when the build gave none; a build without a
// public key has updates off.
#pragma once

#include <cstdint>
#include <string_view>

namespace update {

std::string_view build_feed_url();
// Base64 of the 32-byte Ed25519 key that `pondel-tool keygen` printed.
std::string_view build_public_key();
// The largest installer the updater downloads or verifies (256 MiB unless
// the build says otherwise).
std::uint64_t build_max_update_bytes();

}  // namespace update
