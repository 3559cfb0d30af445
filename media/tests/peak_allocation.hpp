// A replacement operator new that tracks the bytes held, for tests that show
// a step's memory stays within a bound. Link peak_allocation.cpp into the
// program (a program has one operator new).
#pragma once

#include <cstddef>

namespace test_alloc {

// Starts a new measurement: the peak falls to the bytes held now.
void reset_peak();
// The most bytes held at once since reset_peak, above what was held then.
std::size_t peak_above_reset();

}  // namespace test_alloc
