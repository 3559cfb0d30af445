#!/usr/bin/env bash
# Rebuilds Tovi's committed media in tools/demo-character/tovi/ as a maker
# would: the drawer (demo-character-draw, built in the native preset) exports
# each clip's frames as RGBA PNGs, Debian's ffmpeg makes its sound as a WAV
# file, and `pondel-tool encode` turns both into the clip (200 and 400
# pixels) and the first frame of a node's own loop into its still. ffmpeg
# also makes the one MP3 effect. delivery.json and character.json there are
# written by hand; the clip lengths in delivery.json must match the drawer's
# frame counts (`demo-character-draw list`).
#   tools/demo-character/make.sh [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$here/tovi}
draw=${DRAW:-$root/build/native/tools/demo-character/demo-character-draw}
tool=${TOOL:-$root/build/native/tools/pondel-tool/pondel-tool}
if [ ! -x "$draw" ] || [ ! -x "$tool" ]; then
  (cd "$root" && cmake --preset native >/dev/null &&
    cmake --build --preset native --target demo-character-draw pondel-tool)
fi
mkdir -p "$out/clips" "$out/sounds" "$out/stills"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# Soft generated sounds, as lavfi sources of a clip's length ($2 seconds).
# A note: sine f starting at s, fading with rate k.
note() { echo "gte(t,$2)*sin(2*PI*$1*t)*exp(-$3*(t-$2))"; }
sound() {
  local d=$2
  case "$1" in
    intro) echo "aevalsrc='0.2*($(note 1047 0.35 7)+$(note 1319 0.55 7)+$(note 1568 0.75 5)+0.6*$(note 2093 1.2 4))':s=48000:d=$d" ;;
    wave) echo "aevalsrc='0.18*($(note 880 0.35 8)+0.4*$(note 1760 0.35 12)+$(note 1175 0.62 7)+0.4*$(note 2350 0.62 11))':s=48000:d=$d" ;;
    pick-up) echo "aevalsrc='0.16*min(1,t*40)*exp(-2.5*t)*lt(t,0.7)*sin(2*PI*(320*t+520*t*t))':s=48000:d=$d,afade=t=out:st=0.6:d=0.1" ;;
    put-down) echo "aevalsrc='0.4*$(note 150 0.4 14)+0.15*$(note 300 0.4 18)+0.12*$(note 1320 0.62 9)':s=48000:d=$d" ;;
    walk-out|walk-back)
      local steps="" t
      for t in 0.6 1.0 1.4 1.8; do steps+="+$(note 118 $t 28)+0.5*$(note 236 $t 36)"; done
      echo "aevalsrc='0.3*(0${steps})':s=48000:d=$d" ;;
    *) return 1 ;;
  esac
}

# A node's still is the first frame of its own loop, at the larger size
# (the player scales it down).
declare -A still_of=([idle]=idle [held]=held [away-look]=away)

# Clips: the drawer lists each with its frame count.
while read -r clip frames _; do
  seconds=$(awk -v n="$frames" 'BEGIN { printf "%.6f", n / 24 }')
  with_sound=()
  if src=$(sound "$clip" "$seconds"); then
    "${ff[@]}" -f lavfi -i "$src" -ac 1 -c:a pcm_f32le "$work/$clip.wav"
    with_sound=(--sound "$work/$clip.wav")
  fi
  for size in 200 400; do
    rm -rf "$work/frames" && mkdir "$work/frames"
    "$draw" pngs "$clip" "$size" "$work/frames"
    quality=$([ "$size" = 200 ] && echo 43 || echo 40)
    with_still=()
    if [ "$size" = 400 ] && [ -n "${still_of[$clip]:-}" ]; then
      with_still=(--still "$out/stills/${still_of[$clip]}.png")
    fi
    "$tool" encode "$work/frames" --out "$out/clips/$clip-$size.mp4" --size "$size" --fps 24 \
      --quality "$quality" "${with_sound[@]}" "${with_still[@]}" >/dev/null
  done
done < <("$draw" list)

# The kiss's sound effect, played beside its silent clip: a little smack and
# a rising sweet tone.
"${ff[@]}" -f lavfi -i "aevalsrc='0.5*gte(t,0.5)*(2*random(0)-1)*exp(-70*(t-0.5))+0.16*gte(t,0.55)*exp(-3.5*(t-0.55))*sin(2*PI*(880*(t-0.55)+260*(t-0.55)*(t-0.55)))':s=44100:d=1.4,lowpass=f=5000,afade=t=out:st=1.2:d=0.2" \
  -ac 2 -c:a libmp3lame -b:a 64k -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$out/sounds/kiss.mp3"

du -ab "$out/clips" "$out/sounds" "$out/stills" | sort -k2 >&2
