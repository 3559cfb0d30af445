#!/usr/bin/env bash
# clang-format (check only) and clang-tidy over the project's own sources,
# using the native build's compile database.
#   scripts/lint.sh [--fix]    --fix rewrites files with clang-format
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.hpp' | grep -v '^build/')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi

[ -f build/native/compile_commands.json ] || cmake --preset native >/dev/null
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep -v -E '^windows/|/fuzz/')
# clang 16 for C++23 (-std=c++2b); its libstdc++ <expected> also wants the
# concepts level that clang 16 supports but does not yet announce.
clang-tidy-16 -p build/native --quiet --extra-arg=-std=c++2b \
  --extra-arg-before=-D__cpp_concepts=202002L --extra-arg=-Wno-macro-redefined "${sources[@]}"
cppcheck --quiet --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --library=googletest \
  --std=c++20 --suppress=missingIncludeSystem -I base/include "${sources[@]}"
