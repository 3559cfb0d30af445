// A delivery, a zero byte, then commands, one per few bytes. Any delivery
// either loads or is refused with a known code; a loaded engine takes any
// command sequence without crashing or hanging, and replays it identically.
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

engine::Command command(Bytes& in, std::uint64_t& now) {
  const std::uint8_t op = in.next();
  // Steps stay small: every hold and timer on the way fires, one by one.
  const std::uint64_t step = static_cast<std::uint64_t>(in.next()) * 37;
  now = step > std::numeric_limits<std::uint64_t>::max() - now
            ? std::numeric_limits<std::uint64_t>::max()
            : now + step;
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
      // Time 0 only near the start, again so that time never leaps far.
      return engine::Start{flag && now < 100000};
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

std::vector<engine::Output> run(engine::Engine& e, std::span<const std::uint8_t> data) {
  Bytes in(data);
  std::vector<engine::Output> all;
  const std::uint8_t first = in.next();
  e.set_seed(1 + first);
  // Some runs start near the largest time, where additions saturate.
  std::uint64_t now = (first & 1) != 0 ? std::numeric_limits<std::uint64_t>::max() - 20000 : 0;
  while (!in.empty()) {
    const std::uint8_t owner = in.next();
    if (owner == 0xF0) {
      e.mark_unusable(in.name());
      continue;
    }
    if (owner == 0xF1) {
      e.mark_usable(in.name());
      continue;
    }
    const engine::Command c = command(in, now);
    for (engine::Output& o : e.handle(c, now, owner % 2u))
      all.push_back(std::move(o));
    if (const auto t = e.next_timer(); t && *t == std::numeric_limits<std::uint64_t>::max())
      std::abort();
  }
  return all;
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
  if (!second || run(*first, commands) != run(*second, commands)) std::abort();
  return 0;
}
