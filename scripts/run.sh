#!/usr/bin/env bash
# Puts the demo character on the desktop: installs the Debian packages that
# are missing, builds what is not built yet, starts the loopback canvas server
# with the demo folder and the Windows program under Wine in a prefix of its
# own (kept in ~/.cache/pondel/run, so a second run is quick and the
# character remembers what she has shown).
#
#   scripts/run.sh [--for SECONDS] [--headless] [--shots DIR] [--prefix DIR] [--no-build]
#
# With DISPLAY set she appears on that display; without it (or --headless)
# she runs in a private Xvfb session, and the paths of a screenshot taken a
# few seconds in and of one after a simulated drag are printed. The run ends
# on Ctrl-C, when she is quit from her menu, or after --for SECONDS.
#   PONDEL_APP_EXE   the program to run (default: the Windows build's app/Tovi.exe)
#   PONDEL_JOBS      build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/utf8-locale.sh
source scripts/utf8-locale.sh

build=1
pass=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-build) build=0 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) pass+=("$1") ;;
  esac
  shift
done

app=${PONDEL_APP_EXE:-build/windows/app/Tovi.exe}
jobs=${PONDEL_JOBS:-$(nproc)}
log=build/run.log

# build PRESET TARGET...: configures once, then lets Ninja skip what is up to date.
build() {
  local preset=$1
  shift
  if [[ ! -f build/$preset/build.ninja ]]; then
    echo "== configuring $preset (once)"
    cmake --preset "$preset" >>"$log" 2>&1 || { tail -n 40 "$log"; echo "== configuring $preset failed (log: $log)"; exit 1; }
  fi
  cmake --build --preset "$preset" -j "$jobs" --target "$@" >>"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "== building $preset failed (log: $log)"; exit 1; }
}

if [[ $build -eq 1 ]]; then
  mkdir -p build
  : >"$log"
  scripts/setup.sh all
  PONDEL_WINDOWS_DEPS=$(bash scripts/windows-deps.sh | tail -n 1)
  export PONDEL_WINDOWS_DEPS
  build native screen-grab
  if [[ -z ${PONDEL_APP_EXE:-} ]]; then
    build windows character_app
  fi
fi
if [[ ! -f $app ]]; then
  echo "run: there is no $app; build it, or name the program in PONDEL_APP_EXE" >&2
  exit 1
fi

exec "${PONDEL_PYTHON:-python3}" scripts/desktop/run_character.py --exe "$app" \
  --character tools/demo-character/tovi "${pass[@]}"
