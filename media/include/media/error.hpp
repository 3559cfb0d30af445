// The media subsystem's error: a kind and one human-readable text.
#pragma once

#include <cstdint>
#include <string>

namespace media {

struct MediaError {
  enum class Kind : std::uint8_t {
    Io,           // an operating-system error
    Unsupported,  // a file or request the player does not handle
    Decode,       // a stream that cannot be decoded
  };

  Kind kind = Kind::Unsupported;
  std::string text;

  // "cannot read the file: ...", "unsupported file: ..." or "cannot decode the file: ...".
  std::string display() const;

  friend bool operator==(const MediaError&, const MediaError&) = default;
};

inline MediaError unsupported(std::string text) {
  return {MediaError::Kind::Unsupported, std::move(text)};
}

}  // namespace media
