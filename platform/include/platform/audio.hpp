// What differs between systems when the audio output is opened.
#pragma once

namespace platform {

struct AudioOutputPolicy {
  // Windows: WASAPI's default device, in shared mode, rather than the audio
  // library's overall default (which may be an older host API).
  bool prefer_wasapi = false;
  // ALSA reports what a plug device could take (often dozens of channels);
  // the mixer writes two at most. WASAPI's shared mode dictates its count.
  bool at_most_stereo = false;
};

AudioOutputPolicy audio_output_policy();

}  // namespace platform
