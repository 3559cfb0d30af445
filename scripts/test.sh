#!/usr/bin/env bash
# Every test: installs what is missing, builds the Linux targets (plain,
# ASan+UBSan, TSan, fuzzing) and the Windows target, runs the Linux tests natively
# and the Windows tests under Wine, and ends in one summary line,
# "N passed, N failed, N skipped".
#   scripts/test.sh            everything
#   scripts/test.sh native     Linux targets only (no Wine, no Windows libraries)
# PONDEL_JOBS sets the parallel build and test jobs (default: all processors).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=scripts/utf8-locale.sh
source scripts/utf8-locale.sh

what=${1:-all}
jobs=${PONDEL_JOBS:-$(nproc)}
logs=build/test-logs
mkdir -p "$logs"

scripts/setup.sh "$([ "$what" = native ] && echo native || echo all)" || exit 1

# The Windows libraries build from source the first time (minutes); start
# that now and do the Linux work meanwhile.
if [ "$what" != native ]; then
  bash scripts/windows-deps.sh >"$logs/windows-deps.out" 2>"$logs/windows-deps.err" &
  deps_pid=$!
fi

passed=0
failed=0
skipped=0
broken=()

# junit_counts FILE: "passed failed skipped" from CTest's JUnit report.  CTest
# marks a skipped test (SKIP_RETURN_CODE, GTEST_SKIP) and one whose program is
# missing alike as "notrun"; only the first kind has a SKIP_ message, and the
# second counts as failed, as CTest's own summary does.  Disabled tests are
# skipped.
junit_counts() {
  awk '
    function settle() {
      if (state == "run") p++
      else if (state == "fail") f++
      else if (state == "disabled") s++
      else if (state == "notrun") { if (skip) s++; else f++ }
      else if (state != "") f++
      state = ""; skip = 0
    }
    /<testcase / {
      settle()
      state = "unknown"
      if (match($0, /status="[a-z]+"/)) state = substr($0, RSTART + 8, RLENGTH - 9)
    }
    /<skipped message="SKIP_/ { skip = 1 }
    END { settle(); printf "%d %d %d\n", p, f, s }
  ' "$1"
}

# run_suite PRESET: configure, build and test one preset, and add its counts.
run_suite() {
  local preset=$1 log="$logs/$1.log"
  echo "== $preset"
  if ! cmake --preset "$preset" >"$log" 2>&1 || ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "== $preset: build failed (log: $log)"
    broken+=("$preset (build)")
    failed=$((failed + 1))
    return
  fi
  local junit=$PWD/$logs/$preset.junit.xml counts good bad skip
  rm -f "$junit"
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" 2>&1 | tee -a "$log" |
    grep -E -v '^ *(Start|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' || true
  # An unfinished run (CTest itself failed) leaves no report, or one without tests.
  counts=$([ -s "$junit" ] && junit_counts "$junit")
  read -r good bad skip <<<"${counts:-0 0 0}"
  if [ $((good + bad + skip)) -eq 0 ]; then
    broken+=("$preset (no result)")
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + good))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
  [ "$bad" -eq 0 ] || broken+=("$preset")
}

run_suite native
run_suite native-asan
run_suite native-tsan
run_suite fuzz

if [ "$what" != native ]; then
  echo "== windows libraries"
  if wait "$deps_pid"; then
    PONDEL_WINDOWS_DEPS=$(tail -n 1 "$logs/windows-deps.out")
    export PONDEL_WINDOWS_DEPS
    run_suite windows
  else
    tail -n 40 "$logs/windows-deps.err"
    broken+=("windows libraries")
    failed=$((failed + 1))
  fi
fi

echo
[ ${#broken[@]} -eq 0 ] || echo "failing: ${broken[*]}"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
