/*
 * Turns a media error into one message, its text prefixed by what its kind says failed.
 */
#include "media/error.hpp"

namespace media {

std::string MediaError::display() const {
  switch (kind) {
    case Kind::Io:
      return "cannot read the file: " + text;
    case Kind::Unsupported:
      return "unsupported file: " + text;
    case Kind::Decode:
      return "cannot decode the file: " + text;
  }
  return text;
}

}  // namespace media
