// What a parsed document holds, counted by the C library's allocator: a
// 16-byte slot a value, 8 more a container with more than eight children
// (none up to eight: the value carries the count), 32 a member, text past 8
// bytes (keys past 15) beside it, and little else, whatever the shape. A
// parse that keeps ends spends 8 more a container. (A large delivery must
// fit in memory a few times over.)
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.hpp"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#define PONDEL_COUNTS_HEAP 1
#endif

namespace {

#ifdef PONDEL_COUNTS_HEAP
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Shape {
  std::string_view name;
  std::string unit;   // repeated, comma-separated, inside one array
  std::size_t bytes;  // the tree's bytes for one unit
};

// {"a":0,"b":0,...} with `count` members.
std::string object_of(std::size_t count) {
  std::string r = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) r += ',';
    r += '"';
    r += static_cast<char>('a' + i);
    r += "\":0";
  }
  return r + "}";
}

std::string tower(std::size_t levels, std::string_view open, std::string_view close) {
  std::string t;
  for (std::size_t i = 0; i < levels; ++i)
    t += open;
  t += '0';
  for (std::size_t i = 0; i < levels; ++i)
    t += close;
  return t;
}

void expect_held(std::span<const Shape> shapes, json::ParseOptions options) {
  constexpr std::size_t units = 200'000;
  for (const Shape& s : shapes) {
    std::string text = "[";
    for (std::size_t i = 0; i < units; ++i) {
      if (i != 0) text += ',';
      text += s.unit;
    }
    text += ']';
    const std::size_t before = heap_in_use();
    auto v = json::parse(text, options);
    const std::size_t held = heap_in_use() - before;
    ASSERT_TRUE(v) << s.name << ": " << v.error().message;
    const std::size_t expected = units * s.bytes + 16;
    // Slack: the arena's last chunk (at most 1 MiB) and the allocator's own.
    EXPECT_LE(held, expected + expected / 50 + (std::size_t{1} << 20) + std::size_t{64} * 1024)
        << s.name << ": " << held << " bytes";
  }
}
#endif

TEST(JsonMemory, AParsedTreeHoldsLittleMoreThanItsValues) {
#ifndef PONDEL_COUNTS_HEAP
  GTEST_SKIP() << "counted with glibc's own allocator";
#else
  const Shape shapes[] = {
      {"small numbers", "0", 16},
      {"doubles", "1.5", 16},
      {"empty strings", "\"\"", 16},
      {"short strings", "\"abcdefgh\"", 16},
      {"longer strings", "\"abcdefghijklmnop\"", 16 + 24},
      {"tiny objects", R"({"a":0})", 16 + 32},
      {"objects with long keys", R"({"abcdefghijklmnop":0})", 16 + 32 + 16},
      {"tiny arrays", "[0]", 16 + 16},
      {"pairs", "[0,1]", 16 + 2 * 16},
      {"eight items", "[0,1,2,3,4,5,6,7]", 16 + 8 * 16},
      {"nine items", "[0,1,2,3,4,5,6,7,8]", 16 + 8 + 9 * 16},
      {"eight members", object_of(8), 16 + 8 * 32},
      {"nine members", object_of(9), 16 + 8 + 9 * 32},
      {"empty containers", "[]", 16},
      {"empty containers with space", "[ ]", 16},
      {"towers", tower(100, "[", "]"), 100 * 16 + 16},
      {"towers of pairs", tower(10, "[0,", "]"), 10 * 32 + 16},
      {"towers of nines", tower(3, "[0,1,2,3,4,5,6,7,", "]"), 3 * (8 + 9 * 16) + 16},
      {"towers of objects", tower(25, R"({"a":)", "}"), 16 + 25 * 32},
  };
  expect_held(shapes, {});
#endif
}

TEST(JsonMemory, KeptEndsCostEightBytesAContainer) {
#ifndef PONDEL_COUNTS_HEAP
  GTEST_SKIP() << "counted with glibc's own allocator";
#else
  const Shape shapes[] = {
      {"small numbers", "0", 16},
      {"tiny objects", R"({"a":0})", 16 + 8 + 32},
      {"tiny arrays", "[0]", 16 + 8 + 16},
      {"pairs", "[0,1]", 16 + 8 + 2 * 16},
      {"nine items", "[0,1,2,3,4,5,6,7,8]", 16 + 8 + 8 + 9 * 16},
      {"empty containers", "[]", 16},  // the end follows from the start
      {"empty containers with space", "[ ]", 16 + 8 + 8},
      {"towers", tower(10, "[", "]"), 10 * (16 + 8) + 16},
  };
  expect_held(shapes, {.end_positions = true});
#endif
}

}  // namespace
