#!/usr/bin/env bash
# Cross-compiles the third-party libraries of the Windows build as static
# x86_64-w64-mingw32 libraries, from Debian's source packages, into a cache
# outside the checkout.
#
#   prefix=$(scripts/windows-deps.sh | tail -n1)
#
# The last line on stdout is the install prefix; progress goes to stderr and
# each library's build output to a log file in the cache.  The prefix is named
# after a hash of the source versions, the compilers and this script (and its
# helper files), so changing any of them builds a new prefix while an
# unchanged setup only prints the existing one.
#
# Environment:
#   PONDEL_CACHE  cache root (default: $HOME/.cache/pondel)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
helpers=$here/windows-deps
cache=${PONDEL_CACHE:-$HOME/.cache/pondel}/windows-deps
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=$(nproc)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

note() { printf '[windows-deps] %s\n' "$*" >&2; }
die() { note "error: $*"; exit 1; }

as_root() {
  if [[ $EUID -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# apt may be busy with another install; its lock timeout only covers dpkg, so
# retry the whole command a few times.
apt_retry() {
  local try
  for try in 1 2 3 4 5 6; do
    if as_root env DEBIAN_FRONTEND=noninteractive "$@" -o DPkg::Lock::Timeout=300 >&2; then
      return 0
    fi
    note "'$*' failed (try $try), retrying in 20s"
    sleep 20
  done
  return 1
}

# --- build tools -----------------------------------------------------------

tools=(
  mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  meson nasm ninja-build cmake pkg-config make
  autoconf automake libtool
  dpkg-dev xz-utils bzip2 patch file util-linux
)

apt_updated=
ensure_tools() {
  local missing=() p
  for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  note "installing ${missing[*]}"
  apt_retry apt-get update -q
  apt_updated=1
  apt_retry apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# --- deb-src entries ---------------------------------------------------------

src_list=/etc/apt/sources.list.d/pondel-deb-src
have_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsiE '^types:.*deb-src' /etc/apt/sources.list.d/*.sources
}

# apt-get source needs deb-src entries.  Mirror the machine's own binary
# entries rather than naming any archive here.
ensure_deb_src() {
  if ! have_deb_src; then
    local f tmp
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      # deb822: copy every enabled stanza whose Types has "deb".
      awk 'BEGIN { RS = ""; FS = "\n" }
        {
          out = ""; keep = 0; on = 1
          for (i = 1; i <= NF; i++) {
            l = $i
            if (l ~ /^#/) continue
            if (tolower(l) ~ /^types:/) { keep = (l ~ /[ \t]deb([ \t]|$)/); l = "Types: deb-src" }
            if (tolower(l) ~ /^enabled:[ \t]*no/) on = 0
            out = out l "\n"
          }
          if (keep && on) printf "%s\n", out
        }' "$f" >>"$tmp"
    done
    if [[ -s $tmp ]]; then
      as_root install -m 644 "$tmp" "$src_list.sources"
    else
      # Classic one-line format.
      sed -nE 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null >"$tmp" || true
      [[ -s $tmp ]] || { rm -f "$tmp"; die "no Debian package sources configured to derive deb-src entries from"; }
      as_root install -m 644 "$tmp" "$src_list.list"
    fi
    rm -f "$tmp"
    note "added deb-src entries in $src_list.*"
    apt_updated=
  fi
  if [[ -z $apt_updated ]] && [[ -z $(apt-cache showsrc --only-source zlib 2>/dev/null) ]]; then
    apt_retry apt-get update -q
    apt_updated=1
  fi
}

# --- sources ------------------------------------------------------------------

srcpkgs=(dav1d ffmpeg zlib libspng curl portaudio19 libsodium expat nlohmann-json3)
declare -A version srcdir

# Newest first, in dpkg's version order.
versions_of() {
  local v sorted=() i
  while read -r v; do
    [[ -n $v ]] || continue
    for ((i = 0; i < ${#sorted[@]}; i++)); do
      dpkg --compare-versions "$v" gt "${sorted[i]}" && break
    done
    sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
  done < <(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u)
  printf '%s\n' "${sorted[@]}"
}

# Downloads and unpacks (with Debian's patches) the newest version of a source
# package that the archive can actually serve: an index sometimes lists a
# security update whose files are not on the mirror, so fall back to the next
# version and remember the miss.
fetch_source() {
  local pkg=$1 v d log sandbox=()
  mkdir -p "$cache/sources"
  # As root, apt would hand the download to its _apt user, who cannot write
  # into our cache (it falls back with a warning).
  [[ $EUID -ne 0 ]] || sandbox=(-o APT::Sandbox::User=root)
  while read -r v; do
    [[ -n $v ]] || continue
    d=$cache/sources/${pkg}_${v//[:~]/_}
    if [[ ! -f $d/.unpacked ]]; then
      [[ -f $d.unavailable ]] && continue
      note "downloading $pkg $v"
      rm -rf "$d" && mkdir -p "$d"
      log=$d.log
      if ! (cd "$d" && apt-get source -q "${sandbox[@]}" --only-source "$pkg=$v") >"$log" 2>&1; then
        if grep -q '404' "$log"; then
          note "$pkg $v is listed but not served; trying an older version"
          touch "$d.unavailable"
          rm -rf "$d"
          continue
        fi
        tail -n 20 "$log" >&2
        die "could not download $pkg $v (log: $log)"
      fi
      touch "$d/.unpacked"
    fi
    # The unpacked folder's name carries the upstream version (e.g. a
    # security release's), so find it instead of spelling it out.
    local found=("$d/$pkg"-*/)
    [[ -d ${found[0]} ]] || die "no unpacked source folder in $d"
    version[$pkg]=$v
    srcdir[$pkg]=${found[0]%/}
    return 0
  done < <(versions_of "$pkg")
  die "no downloadable version of source package $pkg"
}

# --- builds -------------------------------------------------------------------
# Each build_* runs in a subshell with errexit, output going to its log.

# Sources are shared between builds, so out-of-tree builds only read them and
# in-tree ones work on a copy.
copy_src() {
  rm -rf "${build:?}/$1"
  cp -a "${srcdir[$2]}" "$build/$1"
  cd "$build/$1"
}

autotools_env() {
  export CC=$cc CXX=$cxx AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip
}

build_zlib() {
  copy_src zlib zlib
  autotools_env
  # zlib's configure reads the target from CHOST.
  CHOST=$host CFLAGS="-O2" ./configure --static --prefix="$prefix" --libdir="$prefix/lib"
  make -j"$jobs" libz.a
  make install
}

build_dav1d() {
  meson setup "$build/dav1d" "${srcdir[dav1d]}" "${meson_args[@]}" \
    -Dbitdepths=8 -Denable_asm=true \
    -Denable_tools=false -Denable_tests=false -Denable_examples=false \
    -Dxxhash_muxer=disabled
  ninja -C "$build/dav1d" -j"$jobs" install
}

build_spng() {
  # nofallback: the wrap files would otherwise try to download zlib.
  meson setup "$build/spng" "${srcdir[libspng]}" "${meson_args[@]}" \
    -Dstatic_zlib=true -Dbuild_examples=false
  ninja -C "$build/spng" -j"$jobs" install
}

build_ffmpeg() {
  mkdir -p "$build/ffmpeg"
  cd "$build/ffmpeg"
  "${srcdir[ffmpeg]}/configure" \
    --prefix="$prefix" \
    --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
    --cross-prefix=$host- --cc="$cc" --cxx="$cxx" \
    --x86asmexe=nasm --pkg-config=pkg-config \
    --enable-static --disable-shared --disable-debug \
    --disable-everything --disable-autodetect --enable-w32threads \
    --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-swscale --disable-postproc --disable-avfilter \
    --disable-hwaccels --disable-encoders --disable-muxers \
    --enable-swresample \
    --enable-decoder=aac,mp3float,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_u8 \
    --enable-demuxer=mp3,wav \
    --enable-parser=aac,mpegaudio
  make -j"$jobs"
  make install
}

build_curl() {
  # The toolchain file would make try_run() use Wine; curl needs none of that.
  cmake -S "${srcdir[curl]}" -B "$build/curl" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DPONDEL_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DCURL_WERROR=OFF \
    -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_NSS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_ARES=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
  cmake --build "$build/curl" -j"$jobs"
  cmake --install "$build/curl"
}

build_portaudio() {
  # Its CMake build refuses WASAPI for anything but MSVC; autotools does not.
  copy_src portaudio portaudio19
  # pa_win_wasapi.c includes the real SDK headers only for MSVC and otherwise
  # falls back to stubs that no longer match mingw-w64's headers.
  sed -i -f "$helpers/portaudio-wasapi-mingw.sed" src/hostapi/wasapi/pa_win_wasapi.c
  if ! grep -q 'defined(__MINGW32__)' src/hostapi/wasapi/pa_win_wasapi.c; then
    echo "portaudio-wasapi-mingw.sed no longer matches pa_win_wasapi.c" >&2
    exit 1
  fi
  # ...and the bundled copies of old mingw headers would shadow mingw-w64's.
  # shellcheck disable=SC2016 # a literal $(top_srcdir) in configure
  sed -i 's|-I\\$(top_srcdir)/src/hostapi/wasapi/mingw-include ||' configure
  if grep -q 'wasapi/mingw-include' configure; then
    echo "configure still adds the bundled mingw headers" >&2
    exit 1
  fi
  autotools_env
  CFLAGS="-O2" ./configure --host=$host --prefix="$prefix" \
    --with-winapi=wasapi --enable-static --disable-shared
  make -j"$jobs"
  make install
}

build_sodium() {
  copy_src sodium libsodium
  autotools_env
  # The tarball has no configure.  Keep autogen.sh from fetching newer
  # config.guess/config.sub from the internet.
  DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh -s
  ./configure --host=$host --prefix="$prefix" \
    --enable-static --disable-shared --enable-minimal
  make -j"$jobs"
  make install
}

build_expat() {
  # Debian's source has no configure script; its CMake build lives in expat/.
  cmake -S "${srcdir[expat]}/expat" -B "$build/expat" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DPONDEL_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON
  # Debian's security patches test "#if XML_DTD == 1", which the CMake
  # build's empty define cannot satisfy.
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$build/expat/expat_config.h"
  grep -q '^#define XML_DTD 1$' "$build/expat/expat_config.h"
  cmake --build "$build/expat" -j"$jobs"
  cmake --install "$build/expat"
}

build_json() {
  # Header only; take just its own include folder.
  mkdir -p "$prefix/include"
  cp -a "${srcdir[nlohmann-json3]}/include/nlohmann" "$prefix/include/"
}

# Runs build_$1 with its output in its log; on failure shows the log's tail.
step() {
  local name=$1 log=$logs/$1.log start=$SECONDS rc
  note "building $name"
  set +e
  (set -e; "build_$name") >"$log" 2>&1
  rc=$?
  set -e
  if [[ $rc -ne 0 ]]; then
    note "$name FAILED after $((SECONDS - start))s; last lines of $log:"
    tail -n 40 "$log" >&2
    return "$rc"
  fi
  note "$name done in $((SECONDS - start))s"
}

# --- main -----------------------------------------------------------------------

ensure_tools
ensure_deb_src

mkdir -p "$cache"
# One run at a time per cache: a second caller waits and then finds the stamp.
exec 9>"$cache/.lock"
flock 9

for p in "${srcpkgs[@]}"; do fetch_source "$p"; done

key_input() {
  local p f
  for p in "${srcpkgs[@]}"; do echo "$p ${version[$p]}"; done
  dpkg-query -W -f='${Package} ${Version}\n' \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
    binutils-mingw-w64-x86-64 nasm meson cmake autoconf automake libtool || true
  for f in "${BASH_SOURCE[0]}" "$toolchain" "$helpers"/*; do
    if [[ -f $f ]]; then sha256sum <"$f"; fi
  done
}
key_text=$(key_input)
key=w64-$(sha256sum <<<"$key_text" | cut -c1-16)
prefix=$cache/$key
stamp=$prefix/pondel-windows-deps.stamp

if [[ -f $stamp ]]; then
  note "up to date: $prefix"
  echo "$prefix"
  exit 0
fi

# An unfinished earlier attempt leaves no stamp; start it over.
build=$cache/build-$key
logs=$cache/logs/$key
rm -rf "$prefix" "$build" "$logs"
mkdir -p "$prefix" "$build" "$logs"
note "building into $prefix ($jobs jobs; logs in $logs)"
started=$SECONDS

cat >"$build/meson-cross.ini" <<EOF
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'

[properties]
needs_exe_wrapper = true
pkg_config_libdir = '$prefix/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
meson_args=(
  --cross-file "$build/meson-cross.ini"
  --prefix "$prefix" --libdir lib
  --buildtype release --default-library static
  --wrap-mode nofallback
)
# Only our prefix's .pc files, never the build machine's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=

# The libraries are independent except that spng and curl use our zlib.  The
# single-threaded configure steps (FFmpeg, curl) dominate, so overlap them.
# Each job gets its own process group (set -m), so an interrupt can stop the
# compilers under it too.
pids=()
set -m
trap 'for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done; exit 130' INT TERM
step ffmpeg & pids+=($!)
step dav1d & pids+=($!)
step portaudio & pids+=($!)
step sodium & pids+=($!)
step expat & pids+=($!)
step json & pids+=($!)
zlib_users() {
  set +m # keep curl and spng in this job's process group
  step zlib || return 1
  local a b rc=0
  step curl & a=$!
  step spng & b=$!
  wait "$a" || rc=1
  wait "$b" || rc=1
  return "$rc"
}
zlib_users & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
set +m
trap - INT TERM
[[ $failed -eq 0 ]] || die "build failed; logs in $logs"

rm -rf "$build"
{
  echo "# Built by scripts/windows-deps.sh in $((SECONDS - started))s"
  printf '%s\n' "$key_text"
} >"$stamp"
note "all libraries built in $((SECONDS - started))s"
echo "$prefix"
