/*
 * Includes one extra header chosen by a FIXTURE_CASE macro, or none, and returns fixture::name().
 */
#include <string>

#include "fixture/good.hpp"
#if defined(FIXTURE_CASE_missing_include)
#include "fixture/missing_include.hpp"
#elif defined(FIXTURE_CASE_missing_guard)
#include "fixture/missing_guard.hpp"
#endif

std::string fixture_name() {
  return fixture::name();
}
