// The sound-file loader's decode over arbitrary bytes: a buffer or an error,
// never a crash. The first byte picks the name the probe sees as its hint.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/sound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 4> names{"sound.mp3", "sound.wav", "sound.m4a",
                                                         "beep"};
  if (size == 0) return 0;
  const std::string_view name = names[data[0] % names.size()];
  const auto sound = media::decode_sound_file(std::span(data + 1, size - 1), name);
  if (sound && sound->channels == 0) __builtin_trap();
  return 0;
}
