/*
 * Answers with fixed values: WASAPI not preferred, two channels at most.
 */
#include "platform/audio.hpp"

namespace platform {

AudioOutputPolicy audio_output_policy() {
  return {.prefer_wasapi = false, .at_most_stereo = true};
}

}  // namespace platform
