#include "peak_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, so that delete knows what it frees.
constexpr std::size_t header = alignof(std::max_align_t);

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void note_held(std::size_t now) {
  std::size_t p = peak.load(std::memory_order_relaxed);
  while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

namespace test_alloc {
void reset_peak() {
  const std::size_t now = held.load(std::memory_order_relaxed);
  base.store(now, std::memory_order_relaxed);
  peak.store(now, std::memory_order_relaxed);
}
std::size_t peak_above_reset() {
  return peak.load(std::memory_order_relaxed) - base.load(std::memory_order_relaxed);
}
}  // namespace test_alloc

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// NOLINTBEGIN: the tracking allocator's own malloc and free
void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(header + size));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  note_held(held.fetch_add(size, std::memory_order_relaxed) + size);
  return block + header;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - header;
  held.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  operator delete(p);
}
// NOLINTEND
