#!/usr/bin/env bash
# Runs the character. Until the demo character and its local canvas server
# exist, this is a smoke run: it builds both targets and runs the tools.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/utf8-locale.sh
source scripts/utf8-locale.sh

jobs=${PONDEL_JOBS:-$(nproc)}
log=build/run.log
mkdir -p build
: >"$log"

echo "Smoke run: there is no demo character yet, so this builds the Linux and Windows"
echo "targets and runs pondel-tool natively and under Wine, and the Windows dependency"
echo "smoke program."

scripts/setup.sh all
PONDEL_WINDOWS_DEPS=$(bash scripts/windows-deps.sh | tail -n 1)
export PONDEL_WINDOWS_DEPS

for preset in native windows; do
  echo "== building $preset"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "== $preset: build failed (log: $log)"
    exit 1
  fi
done

# A machine without a sound card makes ALSA (under Wine's audio driver)
# complain at length; those lines go to the log, everything else the
# program says on standard error stays in view.
smoke() {
  { "$@" 2>&1 1>&3 3>&- | awk -v logfile="$log" '/^ALSA lib / { print >>logfile; next } { print; fflush() }' >&2; } 3>&1
}

echo "== Linux"
smoke build/native/tools/pondel-tool/pondel-tool version
echo "== Windows, under Wine"
smoke scripts/wine-run build/windows/tools/pondel-tool/pondel-tool.exe version
smoke scripts/wine-run build/windows/tools/deps-smoke/pondel-deps-smoke.exe
if grep -q '^ALSA lib ' "$log"; then
  echo "(ALSA found no sound card; its messages are in $log)"
fi
echo "Smoke run passed."
