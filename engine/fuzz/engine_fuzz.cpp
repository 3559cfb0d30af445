// A delivery, a zero byte, then commands, one per few bytes, with now and
// then a leap far ahead in time. Any delivery either loads or is refused with
// a known code; a loaded engine takes any command sequence without crashing or
// hanging, and replays it identically.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace {

constexpr std::array<std::string_view, 12> names{"a",           "b",    "idle",           "go",
                                                 "wave",        "*",    "grab",           "fly",
                                                 "heldContact", "rest", "node::nodeTime", "x"};

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  std::uint8_t next() { return empty() ? 0 : data_[at_++]; }
  std::string name() { return std::string(names[next() % names.size()]); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Leaps are dear (ten thousand timers fire before whole repeats are
// skipped, a million more where nothing repeats), so an input gets only a
// few.
constexpr int max_leaps = 2;

std::uint64_t later(std::uint64_t now, std::uint64_t step) {
  return step > std::numeric_limits<std::uint64_t>::max() - now
             ? std::numeric_limits<std::uint64_t>::max()
             : now + step;
}

engine::Command command(Bytes& in, std::uint64_t& now, int& leaps) {
  const std::uint8_t op = in.next();
  // Mostly small steps; now and then a leap of 2^20 to 2^60 ms.
  const std::uint8_t size = in.next();
  std::uint64_t step = static_cast<std::uint64_t>(size) * 37;
  if (size >= 250 && leaps < max_leaps) {
    ++leaps;
    step = std::uint64_t{1} << (20 + (size - 250) * 8);
  }
  now = later(now, step);
  const bool flag = (op & 0x80) != 0;
  switch (op % 12) {
    case 0: {
      const std::uint8_t v = in.next();
      engine::InputValue value =
          v < 128 ? engine::InputValue((v & 1) != 0) : engine::InputValue(v - 192.0);
      if (v == 255) value = std::numeric_limits<double>::infinity();
      return engine::SetInput{in.name(), value, flag};
    }
    case 1:
      return engine::FireTrigger{in.name(), flag};
    case 2:
      return engine::Reset{};
    case 3:
      return engine::Start{flag};
    case 4:
      return engine::ClipStarted{in.name(), in.next() % 2u};
    case 5:
    case 6:
      return engine::ClipEnded{in.name()};
    case 7:
      return engine::ClipFailed{in.name()};
    case 8:
      return engine::Pose{in.name()};
    case 9:
      return engine::Preview{in.name()};
    default:
      return engine::Tick{};
  }
}

// Drives two engines of the same delivery with the same commands; they must
// answer alike at every step.
void run(engine::Engine& a, engine::Engine& b, std::span<const std::uint8_t> data) {
  Bytes in(data);
  const std::uint8_t first = in.next();
  a.set_seed(1 + first);
  b.set_seed(1 + first);
  // Some runs start near the largest time, where additions saturate.
  std::uint64_t now = (first & 1) != 0 ? std::numeric_limits<std::uint64_t>::max() - 20000 : 0;
  int leaps = 0;
  while (!in.empty()) {
    const std::uint8_t owner = in.next();
    if (owner == 0xF0 || owner == 0xF1) {
      const std::string name = in.name();
      for (engine::Engine* e : {&a, &b}) {
        if (owner == 0xF0) {
          e->mark_unusable(name);
        } else {
          e->mark_usable(name);
        }
      }
      continue;
    }
    const engine::Command c = command(in, now, leaps);
    if (a.handle(c, now, owner % 2u) != b.handle(c, now, owner % 2u)) std::abort();
    const auto t = a.next_timer();
    if (t != b.next_timer() || a.next_clip() != b.next_clip()) std::abort();
    if (t && *t == std::numeric_limits<std::uint64_t>::max()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::size_t split = 0;
  while (split < size && data[split] != 0)
    ++split;
  const std::string_view text(reinterpret_cast<const char*>(data), split);
  auto first = engine::load_delivery(text);
  if (!first) {
    if (engine::code_name(first.error().code).empty() || first.error().message.empty())
      std::abort();
    return 0;
  }
  const auto commands = bytes.subspan(split == size ? size : split + 1);
  auto second = engine::load_delivery(text);
  if (!second) std::abort();
  run(*first, *second, commands);
  return 0;
}
