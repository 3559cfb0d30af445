#!/usr/bin/env bash
# Runs the character. Until the demo character and its local canvas server
# exist, this builds both targets and runs the tools as a smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh all
PONDEL_WINDOWS_DEPS=$(bash scripts/windows-deps.sh | tail -n 1)
export PONDEL_WINDOWS_DEPS

for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done

echo "== Linux"
build/native/tools/pondel-tool/pondel-tool version
echo "== Windows, under Wine"
scripts/wine-run build/windows/tools/pondel-tool/pondel-tool.exe version
scripts/wine-run build/windows/tools/deps-smoke/pondel-deps-smoke.exe
