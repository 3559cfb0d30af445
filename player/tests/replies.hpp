// Everything a reply channel holds, by request id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "base/channel.hpp"

namespace pondel_test {

template <class Reply>
std::map<std::uint64_t, Reply> drain(base::Channel<Reply>& replies) {
  std::map<std::uint64_t, Reply> got;
  for (;;) {
    std::optional<Reply> reply = replies.try_receive();
    if (!reply) return got;
    const std::uint64_t id = reply->id;
    got.emplace(id, std::move(*reply));
  }
}

}  // namespace pondel_test
