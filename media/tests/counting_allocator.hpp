// A replacement operator new that counts, for the tests and benchmarks that
// show steady work allocates nothing. Link counting_allocator.cpp into the
// program (a program has one operator new).
#pragma once

#include <cstddef>

namespace test_alloc {

// Allocations made through operator new so far, on the threads counted.
std::size_t count();

// From now on only threads for which `counted_thread` returns true are counted;
// nullptr counts every thread. `counted_thread` must not allocate on its first call
// per thread more than once (it is guarded against reentry).
void count_only(bool (*counted_thread)());

}  // namespace test_alloc
