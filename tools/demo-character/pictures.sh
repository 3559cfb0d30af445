#!/usr/bin/env bash
# Remakes the README's pictures of the demo character under docs/:
#   tovi-graph.svg  its runtime graph (`pondel-tool graph`, Debian's graphviz)
#   tovi-frame.png  a picture `pondel-tool play` drew from the demo folder,
#                   a little into the wave, over a light checkerboard
#   tools/demo-character/pictures.sh [FRAME]   FRAME: which picture, from 0 (default 14)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${TOOL:-$root/build/native/tools/pondel-tool/pondel-tool}
if [ ! -x "$tool" ]; then
  (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target pondel-tool)
fi
frame=$(printf '%06d' "${1:-14}")
mkdir -p "$root/docs"

# Left to right with room between the ranks, so the idle node's many loops
# keep their labels apart.
"$tool" graph "$here/tovi/delivery.json" |
  dot -Tsvg -Grankdir=LR -Gnodesep=0.8 -Granksep=1.5 >"$root/docs/tovi-graph.svg"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{"at": 0, "command": {"FireTrigger": {"name": "action::wave"}}}' >"$work/inputs.jsonl"
"$tool" play "$here/tovi" --size 200 --seconds 3 --inputs "$work/inputs.jsonl" --out "$work/out" \
  >"$work/lines.jsonl" 2>/dev/null
python3 "$here/over_checkerboard.py" "$work/out/$frame.png" "$root/docs/tovi-frame.png"
echo "docs/tovi-graph.svg, docs/tovi-frame.png (picture $frame)"
