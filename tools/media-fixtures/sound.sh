#!/usr/bin/env bash
# Regenerates the small sound fixtures under media/tests/data/sound with
# Debian's ffmpeg. The outputs are committed; run this only to change them.
#   tools/media-fixtures/sound.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=media/tests/data/sound
mkdir -p "$out"

ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
sine() { echo "sine=frequency=$1:sample_rate=$2:duration=$3"; }

# An AAC clip track: 1.1 s of 440 Hz mono at 44.1 kHz. The muxer writes an edit
# list that skips the encoder's 1024 priming frames.
"${ff[@]}" -f lavfi -i "$(sine 440 44100 1.1)" -c:a aac -b:a 32k -ac 1 \
  -map_metadata -1 -flags:a +bitexact "$out/tone.m4a"
# The same M4A bytes under a name that says MP3: the bytes decide.
cp "$out/tone.m4a" "$out/m4a-named.mp3"
# Effects: MP3 and 16-bit WAV, stereo 22.05 kHz.
"${ff[@]}" -f lavfi -i "$(sine 660 22050 0.3)" -ac 2 -c:a libmp3lame -b:a 32k \
  -map_metadata -1 "$out/effect.mp3"
"${ff[@]}" -f lavfi -i "$(sine 660 22050 0.1)" -ac 2 -c:a pcm_s16le \
  -map_metadata -1 "$out/effect.wav"
# Streams whose format changes half-way: 0.5 s of 440 Hz mono, then 0.5 s of
# it in stereo; and 0.5 s at 44.1 kHz, then 0.5 s at 22.05 kHz (MP3 streams
# join by concatenation; no Xing header, which would count the first only).
mp3_part() {
  "${ff[@]}" -f lavfi -i "$(sine 440 "$1" 0.5)" -ac "$2" -c:a libmp3lame -b:a 32k \
    -write_xing 0 -id3v2_version 0 -map_metadata -1 -f mp3 -
}
{ mp3_part 44100 1; mp3_part 44100 2; } >"$out/mono-then-stereo.mp3"
{ mp3_part 44100 1; mp3_part 22050 1; } >"$out/rate-drops.mp3"
{ mp3_part 44100 2; mp3_part 44100 1; } >"$out/stereo-then-mono.mp3"
# A WAV file without extension, probed without a hint.
cp "$out/effect.wav" "$out/beep"
# A WAV whose RIFF holds a fmt chunk and no data chunk.
python3 - "$out/no-data.wav" <<'PY'
import struct, sys
fmt = struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
ls -l "$out"
