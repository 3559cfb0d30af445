#!/usr/bin/env bash
# Every test: installs what is missing, builds the Linux targets (plain,
# ASan+UBSan, TSan, fuzzing) and the Windows target, runs the Linux tests natively
# and the Windows tests under Wine, and ends in one summary line.
#   scripts/test.sh            everything
#   scripts/test.sh native     Linux targets only (no Wine, no Windows libraries)
set -uo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
jobs=$(nproc)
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
broken=()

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
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee -a "$log" | grep -E -v '^ *(Start|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' || true
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    broken+=("$preset (no result)")
    failed=$((failed + 1))
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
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
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
