/*
 * Gives the values of three compile-time macros as plain functions, fixed per binary.
 */
#include "update/build.hpp"

namespace update {

std::string_view build_feed_url() {
  return PONDEL_UPDATE_FEED_URL;
}
std::string_view build_public_key() {
  return PONDEL_UPDATE_PUBLIC_KEY;
}
std::uint64_t build_max_update_bytes() {
  return PONDEL_MAX_UPDATE_BYTES;
}

}  // namespace update
