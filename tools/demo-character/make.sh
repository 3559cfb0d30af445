#!/usr/bin/env bash
# Rebuilds Tovi's committed media in tools/demo-character/tovi/ from the
# drawer (demo-character-draw, built in the native preset) with Debian's
# ffmpeg: AV1 clips in the stacked layout (libaom-av1) at 200 and 400 pixels,
# their AAC sound, one MP3 effect and a PNG still per node. delivery.json and
# character.json there are written by hand; the clip lengths in delivery.json
# must match the drawer's frame counts (`demo-character-draw list`).
#   tools/demo-character/make.sh [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$here/tovi}
draw=${DRAW:-$root/build/native/tools/demo-character/demo-character-draw}
if [ ! -x "$draw" ]; then
  (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target demo-character-draw)
fi
mkdir -p "$out/clips" "$out/sounds" "$out/stills"

ff=(ffmpeg -hide_banner -loglevel error -y)
av1=(-c:v libaom-av1 -cpu-used 6 -row-mt 0 -threads 1 -pix_fmt yuv420p -color_range tv -g 240)
aac=(-c:a aac -b:a 40k -ac 1)
tags=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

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

# Clips: the drawer lists each with its frame count.
while read -r clip frames _; do
  seconds=$(awk -v n="$frames" 'BEGIN { printf "%.6f", n / 24 }')
  for size in 200 400; do
    crf=$([ "$size" = 200 ] && echo 36 || echo 38)
    input=(-f rawvideo -pix_fmt rgb24 -s "${size}x$((2 * size))" -r 24 -i -)
    file="$out/clips/$clip-$size.mp4"
    if src=$(sound "$clip" "$seconds"); then
      "$draw" frames "$clip" "$size" | "${ff[@]}" "${input[@]}" -f lavfi -i "$src" \
        "${av1[@]}" -crf "$crf" "${aac[@]}" "${tags[@]}" "$file"
    else
      "$draw" frames "$clip" "$size" | "${ff[@]}" "${input[@]}" "${av1[@]}" -crf "$crf" "${tags[@]}" "$file"
    fi
  done
done < <("$draw" list)

# The kiss's sound effect, played beside its silent clip: a little smack and
# a rising sweet tone.
"${ff[@]}" -f lavfi -i "aevalsrc='0.5*gte(t,0.5)*(2*random(0)-1)*exp(-70*(t-0.5))+0.16*gte(t,0.55)*exp(-3.5*(t-0.55))*sin(2*PI*(880*(t-0.55)+260*(t-0.55)*(t-0.55)))':s=44100:d=1.4,lowpass=f=5000,afade=t=out:st=1.2:d=0.2" \
  -ac 2 -c:a libmp3lame -b:a 64k -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$out/sounds/kiss.mp3"

# A still per node, at the larger size (the player scales it down).
for node in idle held away; do
  "$draw" still "$node" 400 "$out/stills/$node.png"
done

du -ab "$out/clips" "$out/sounds" "$out/stills" | sort -k2 >&2
