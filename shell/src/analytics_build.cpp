// The build's analytics settings, given by CMake (PONDEL_ANALYTICS_URL,
// PONDEL_ANALYTICS_KEY); both empty unless configured.
#include "shell/analytics.hpp"

#ifndef PONDEL_ANALYTICS_URL
#define PONDEL_ANALYTICS_URL ""
#endif
#ifndef PONDEL_ANALYTICS_KEY
#define PONDEL_ANALYTICS_KEY ""
#endif

namespace shell {

std::string_view build_ingest_url() {
  return PONDEL_ANALYTICS_URL;
}
std::string_view build_project_key() {
  return PONDEL_ANALYTICS_KEY;
}

}  // namespace shell
