#!/usr/bin/env bash
# Rebuilds the committed test clips of media/tests/data from draw.py with
# Debian's ffmpeg (libaom-av1, native AAC). Deterministic for one ffmpeg build.
#   tools/media-fixtures/make-fixtures.sh [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../media/tests/data}
mkdir -p "$out"

ff=(ffmpeg -hide_banner -loglevel error -y)
av1=(-c:v libaom-av1 -cpu-used 6 -crf 40 -row-mt 0 -threads 1 -pix_fmt yuv420p -color_range tv -g 240)
tags=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

frames() { python3 "$here/draw.py" "$1" "$2" "$3"; }

# 200x400 coded (a 200x200 character), 1 s at 24 fps, with a 440 Hz tone.
frames 200 200 24 | "${ff[@]}" -f rawvideo -pix_fmt rgb24 -s 200x400 -r 24 -i - \
  -f lavfi -i "sine=frequency=440:duration=1:sample_rate=48000" \
  "${av1[@]}" -c:a aac -b:a 32k -ac 1 "${tags[@]}" "$out/clip-200x400-sound.mp4"

# 512x1024 coded, 12 frames, no sound.
frames 512 512 12 | "${ff[@]}" -f rawvideo -pix_fmt rgb24 -s 512x1024 -r 24 -i - \
  "${av1[@]}" "${tags[@]}" "$out/clip-512x1024.mp4"

# The video delayed by 0.5 s: a leading empty edit on the video track
# (-itsoffset on a raw input is lost, the timestamps are shifted instead).
frames 200 200 12 | "${ff[@]}" -f rawvideo -pix_fmt rgb24 -s 200x400 -r 24 -i - \
  -f lavfi -i "sine=frequency=440:duration=1:sample_rate=48000" -vf "setpts=PTS+0.5/TB" \
  "${av1[@]}" -c:a aac -b:a 32k -ac 1 "${tags[@]}" "$out/clip-video-delayed.mp4"

# The sound delayed by 0.5 s: a leading empty edit on the sound track.
frames 200 200 12 | "${ff[@]}" -f rawvideo -pix_fmt rgb24 -s 200x400 -r 24 -i - \
  -itsoffset 0.5 -f lavfi -i "sine=frequency=440:duration=1:sample_rate=48000" \
  "${av1[@]}" -c:a aac -b:a 32k -ac 1 "${tags[@]}" "$out/clip-sound-delayed.mp4"


# The first clip's pictures with a sound track the player does not decode:
# MP3 (which refuses the whole clip) and Opus (which plays without sound).
for codec in mp3:libmp3lame opus:libopus; do
  "${ff[@]}" -i "$out/clip-200x400-sound.mp4" \
    -f lavfi -i "sine=frequency=440:duration=1:sample_rate=48000" \
    -map 0:v -map 1:a -c:v copy -c:a "${codec#*:}" -b:a 32k -ac 1 "${tags[@]}" \
    "$out/clip-sound-${codec%%:*}.mp4"
done

# A small still: half-transparent red.
"${ff[@]}" -f lavfi -i "color=c=red@0.5:s=4x4,format=rgba" -frames:v 1 "${tags[@]}" "$out/still-4x4.png"
ls -l "$out"/*.mp4 "$out"/*.png >&2
