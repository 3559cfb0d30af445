// How a value's parts are laid out in memory: shared by the tree's own code
// and the reader, which builds parsed documents in place.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "base/json.hpp"

namespace json {

// The items of an array or the members of an object, `size` of them right
// after the header. A parsed container below the root with up to
// Value::max_counted_ children has no header: its value points at the first
// child and carries the count (Value::counted_), so that no shape of
// document pays a header on every few values. Blocks built in code sit on
// the heap behind a HeapPrefix.
namespace detail {
struct Block {
  std::size_t size = 0;

  template <class T>
  T* elements() {
    return reinterpret_cast<T*>(this + 1);
  }
  template <class T>
  const T* elements() const {
    return reinterpret_cast<const T*>(this + 1);
  }
};
}  // namespace detail
static_assert(sizeof(detail::Block) == 8 && sizeof(Value) == 16 && sizeof(Member) == 32);
static_assert(alignof(Value) == 8 && alignof(Member) == 8);

// A container whose end was kept (Value::ended_) has it in the 8 bytes right
// in front of what its value points at: in the arena, or the last field of a
// heap block's prefix.
inline Position* end_before(std::uint64_t bits) {
  return std::bit_cast<Position*>(static_cast<std::uintptr_t>(bits)) - 1;
}
static_assert(sizeof(Position) == 8 && alignof(Position) <= 8);

void* allocate_or_crash(std::size_t bytes);

// The pointer a value's payload word holds.
template <class T>
T* pointer_in(std::uint64_t bits) {
  return std::bit_cast<T*>(static_cast<std::uintptr_t>(bits));
}

// Bump allocation for a parsed document: nothing in it is freed on its own,
// everything goes with the arena.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* chunk : chunks_)
      std::free(chunk);  // NOLINT(cppcoreguidelines-no-malloc)
  }

  // Aligned to 8 bytes.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > left_) {
      if (bytes >= chunk_size_ / 4) {  // large blocks get a chunk of their own
        void* own = allocate_or_crash(bytes);
        chunks_.push_back(own);
        return own;
      }
      if (chunk_size_ < max_chunk) chunk_size_ *= 2;
      next_ = static_cast<char*>(allocate_or_crash(chunk_size_));
      chunks_.push_back(next_);
      left_ = chunk_size_;
    }
    void* at = next_;
    next_ += bytes;
    left_ -= bytes;
    return at;
  }

 private:
  static constexpr std::size_t max_chunk = std::size_t{1} << 20;
  std::vector<void*> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t chunk_size_ = std::size_t{1} << 12;
};

// What a heap block carries in front of its header: the arena of the parsed
// document whose root it is (the items below point into it), its room, and
// the container's end when it was kept.
struct HeapPrefix {
  Arena* keeper = nullptr;
  std::size_t capacity = 0;
  Position end;
};
static_assert(sizeof(HeapPrefix) % alignof(Value) == 0);
static_assert(offsetof(HeapPrefix, end) + sizeof(Position) == sizeof(HeapPrefix));

template <class T>
detail::Block* new_heap_block(std::size_t capacity) {
  void* raw = allocate_or_crash(sizeof(HeapPrefix) + sizeof(detail::Block) + capacity * sizeof(T));
  auto* prefix = new (raw) HeapPrefix{nullptr, capacity, {}};
  return new (prefix + 1) detail::Block{};
}

inline HeapPrefix* prefix_of(detail::Block* block) {
  return reinterpret_cast<HeapPrefix*>(block) - 1;
}

}  // namespace json
