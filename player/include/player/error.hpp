// The content side's error: what kind of failure, and its text for reports.
// The kind tells a failure worth retrying (the network, the server's answer)
// from one that will come back every time (a broken release).
#pragma once

#include <cstdint>
#include <string>

namespace player {

struct ContentError {
  enum class Kind : std::uint8_t {
    network,       // no connection, a timeout, a transfer cut short
    http_status,   // the server answered with a status outside 200 to 299
    file_system,   // a local file or folder cannot be made, written or found
    bad_delivery,  // the delivery cannot be read or names what cannot be kept
  };

  Kind kind = Kind::bad_delivery;
  std::string text;

  friend bool operator==(const ContentError&, const ContentError&) = default;
};

}  // namespace player
