// pondel-tool sound FILE [--out OUT.wav]
//   Decodes a sound file as the player's file loader does (MP4/M4A by its
//   bytes, else the probe) and prints its format as one JSON object; with
//   --out, also writes the samples as a 32-bit float WAV file.
// Refusals print the media error's display text on standard output and exit 1;
// a file that cannot be read prints its display text there too and exits 2.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "media/sound.hpp"

namespace tool {
namespace {

void put_le(std::vector<char>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_text(std::vector<char>& out, const char* four) {
  out.insert(out.end(), four, four + 4);
}

// RIFF/WAVE with IEEE float samples (format tag 3) and a fact chunk.
std::vector<char> float_wav(const media::SoundBuffer& sound) {
  const std::span<const float> samples = sound.data();
  const std::uint64_t data_bytes = samples.size() * 4;
  std::vector<char> out;
  put_text(out, "RIFF");
  put_le(out, 4 + (8 + 18) + (8 + 4) + 8 + data_bytes, 4);
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put_le(out, 18, 4);
  put_le(out, 3, 2);
  put_le(out, sound.channels, 2);
  put_le(out, sound.sample_rate, 4);
  put_le(out, std::uint64_t{sound.sample_rate} * sound.channels * 4, 4);
  put_le(out, std::uint64_t{sound.channels} * 4, 2);
  put_le(out, 32, 2);
  put_le(out, 0, 2);
  put_text(out, "fact");
  put_le(out, 4, 4);
  put_le(out, sound.frames(), 4);
  put_text(out, "data");
  put_le(out, data_bytes, 4);
  for (const float v : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    put_le(out, bits, 4);
  }
  return out;
}

}  // namespace

int run_sound(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.options = {"--out"}});
  if (!parsed || parsed->operands.empty()) {
    std::cerr << "sound: expected FILE [--out OUT.wav]\n";
    return exit_usage;
  }
  const std::string& path = parsed->operands.front();
  const std::string out_path = parsed->value("--out").value_or("");
  const auto sound = media::load_sound_file(base::path_from_utf8(path));
  if (!sound) {
    std::cout << sound.error().display() << '\n';
    return sound.error().kind == media::MediaError::Kind::Io ? exit_usage : exit_refused;
  }
  if (!out_path.empty()) {
    // The WAV sizes are 32-bit.
    if (sound->data().size() > (std::uint64_t{1} << 30) - 16) {
      std::cerr << "sound: too long for a WAV file\n";
      return exit_usage;
    }
    const std::vector<char> wav = float_wav(*sound);
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (!out.write(wav.data(), static_cast<std::streamsize>(wav.size()))) {
      std::cerr << "sound: cannot write " << out_path << '\n';
      return exit_usage;
    }
  }
  std::cout << json::write_compact(json::Value::object({{"sample_rate", sound->sample_rate},
                                                        {"channels", sound->channels},
                                                        {"frames", sound->frames()}}))
            << '\n';
  return exit_ok;
}

}  // namespace tool
