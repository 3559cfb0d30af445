#include "counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations{0};
std::atomic<bool (*)()> filter{nullptr};

bool counted() {
  thread_local bool inside = false;  // the filter itself may allocate
  bool (*f)() = filter.load(std::memory_order_relaxed);
  if (f == nullptr) return true;
  if (inside) return false;
  inside = true;
  const bool yes = f();
  inside = false;
  return yes;
}
}  // namespace

namespace test_alloc {
std::size_t count() {
  return allocations.load(std::memory_order_relaxed);
}
void count_only(bool (*counted_thread)()) {
  filter.store(counted_thread, std::memory_order_relaxed);
}
}  // namespace test_alloc

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// NOLINTBEGIN: the counting allocator's own pair of malloc and free
void* operator new(std::size_t size) {
  if (counted()) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
// The nothrow pair too (the standard library's temporary buffers use it):
// with the sanitizer's own in its place, its blocks would come back here.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  if (counted()) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}
// NOLINTEND
