#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when
# nothing is missing: apt-get runs only for packages that are not installed.
#   scripts/setup.sh [native|windows|all]   (default: all)
set -euo pipefail

what=${1:-all}

native_packages=(
  g++ cmake ninja-build pkg-config git
  libdav1d-dev libavcodec-dev libavformat-dev libswresample-dev libswscale-dev libavutil-dev
  libspng-dev zlib1g-dev libcurl4-openssl-dev libssl-dev portaudio19-dev libsodium-dev libexpat1-dev libcairo2-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg dav1d sox pulseaudio pulseaudio-utils libasound2-plugins
  clang-16 libclang-rt-16-dev clang-format clang-tidy clang-tidy-16 cppcheck
  python3 openssl curl libx11-dev
  libcpp-httplib-dev libgraphviz-dev graphviz osslsigncode
  chromium chromium-driver python3-selenium
)
windows_packages=(
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth nsis
  openbox xcompmgr picom xdotool x11-utils
  meson nasm dpkg-dev autoconf automake libtool make
)

case "$what" in
  native) wanted=("${native_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  all) wanted=("${native_packages[@]}" "${windows_packages[@]}") ;;
  *) echo "usage: $0 [native|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "[setup] installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
