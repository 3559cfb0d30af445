#!/usr/bin/env bash
# clang-format (check only), clang-tidy and cppcheck over the project's own
# sources: the portable ones from the native build's compile database, windows/
# from the Windows build's (configured on first use, which needs the Windows
# libraries of scripts/windows-deps.sh).  Every check runs; the exit code is 1
# when any of them complained.
#   scripts/lint.sh [--fix]    --fix rewrites files with clang-format
# clang-tidy runs PONDEL_JOBS processes at once (default: all processors).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

status=0
check() { "$@" || status=1; }
jobs=${PONDEL_JOBS:-$(nproc)}
# tidy FILE... -- ARGS...: clang-tidy with ARGS over the files, a few per process.
# shellcheck disable=SC2317 # called through check
tidy() {
  local files=()
  while [ "$1" != -- ]; do files+=("$1"); shift; done
  shift
  printf '%s\n' "${files[@]}" | xargs -r -d '\n' -P "$jobs" -n 4 clang-tidy-16 "$@"
}

mapfile -t files < <(git ls-files '*.cpp' '*.hpp' | grep -v '^build/')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  check clang-format --dry-run --Werror "${files[@]}"
fi

[ -f build/native/compile_commands.json ] || cmake --preset native >/dev/null || exit 1
# The header check's fixtures are faulty on purpose and in no compile database.
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep -v -E '^windows/|/fuzz/|^cmake/tests/')
# clang 16 for C++23 (-std=c++2b); its libstdc++ <expected> also wants the
# concepts level that clang 16 supports but does not yet announce.
# clang-tidy 16's optional-access analysis runs for ever on these (and
# crashes on structured bindings over optionals in a loop: spelt otherwise in
# the player); they get every other check.
no_optional_model=(player/bench/playback_bench.cpp tools/pondel-tool/media_commands.cpp)
mapfile -t modelled < <(printf '%s\n' "${sources[@]}" | grep -v -x -F -f <(printf '%s\n' "${no_optional_model[@]}"))
native_args=(-p build/native --quiet --extra-arg=-std=c++2b
  --extra-arg-before=-D__cpp_concepts=202002L --extra-arg=-Wno-macro-redefined)
check tidy "${modelled[@]}" -- "${native_args[@]}"
check tidy "${no_optional_model[@]}" -- "${native_args[@]}" --checks=-bugprone-unchecked-optional-access
check cppcheck --quiet --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --library=googletest \
  --std=c++20 --suppress=missingIncludeSystem -I base/include "${sources[@]}"

# windows/ as the cross compiler sees it.  clang does not recognise mingw-w64's
# GCC folder (it is named 12-posix), so it gets the target and that GCC's
# libstdc++ folders; the mingw-w64 headers it finds on its own.
mapfile -t win_sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep '^windows/')
if [ ${#win_sources[@]} -gt 0 ]; then
  if [ ! -f build/windows/compile_commands.json ]; then
    PONDEL_WINDOWS_DEPS=$(bash scripts/windows-deps.sh | tail -n 1) || exit 1
    export PONDEL_WINDOWS_DEPS
    cmake --preset windows >/dev/null || exit 1
  fi
  mingw_cxx=x86_64-w64-mingw32-g++-posix
  mapfile -t cxx_dirs < <("$mingw_cxx" -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/p' | sed -n 's|^ \(.*/c++.*\)$|\1|p')
  [ ${#cxx_dirs[@]} -gt 0 ] || { echo "lint: no libstdc++ folders from $mingw_cxx" >&2; exit 1; }
  win_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
  for d in "${cxx_dirs[@]}"; do win_args+=("--extra-arg=-isystem$d"); done
  # The database carries GCC-only warning switches too.
  check tidy "${win_sources[@]}" -- -p build/windows --quiet "${win_args[@]}" --extra-arg=-std=c++2b \
    --extra-arg-before=-D__cpp_concepts=202002L --extra-arg=-Wno-macro-redefined \
    --extra-arg=-Wno-unknown-warning-option
  check cppcheck --quiet --enable=warning,performance,portability --inline-suppr --error-exitcode=1 \
    --library=googletest --library=windows --platform=win64 \
    -D_WIN32 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
    --std=c++20 --suppress=missingIncludeSystem -I windows/platform/include -I windows/shell/include \
    -I windows/update/include -I platform/include -I base/include \
    "${win_sources[@]}"
fi
exit "$status"
