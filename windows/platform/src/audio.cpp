#include "platform/audio.hpp"

namespace platform {

AudioOutputPolicy audio_output_policy() {
  return {.prefer_wasapi = true, .at_most_stereo = false};
}

}  // namespace platform
