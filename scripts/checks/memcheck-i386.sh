#!/usr/bin/env bash
# The i386 build (the target: 32-bit size_t, where size computations
# overflow) under valgrind memcheck: the stream tests, the allocation
# failure tests and sweep, the stream stress program, and every seed and
# crash file of the fuzz targets through their replay drivers.  Any memory
# error or leak (definite, indirect or possible) fails.  The stress count
# keeps it within about two minutes; PDFI_STRESS_VALGRIND_COUNT overrides it.
# Needs libc6-dbg:i386 (scripts/packages).
set -uo pipefail
cd "$(dirname "$0")/../.."
build=build/i386
drivers=(stream_replay converter_replay numeric_replay)
if [ ! -x "$build/tests/stress/stream_stress" ] || [ ! -x "$build/tests/pdfi_tests" ]; then
  { cmake --preset i386 && cmake --build --preset i386 -j "$(nproc)"; } >/dev/null ||
    { echo "memcheck: the i386 build failed" >&2; exit 1; }
fi
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite,indirect,possible
          --show-leak-kinds=definite,indirect,possible --track-origins=yes -q)
count=${PDFI_STRESS_VALGRIND_COUNT:-80000}
status=0
run() {
  echo "--- memcheck $*"
  "${memcheck[@]}" "$@" || status=1
}

run "$build/tests/pdfi_tests" --gtest_filter='Stream*' --gtest_brief=1
run "$build/tests/pdfi_alloc_failure_tests" --gtest_brief=1
run "$build/tests/pdfi_alloc_sweep_tests" --gtest_brief=1
run "$build/tests/stress/stream_stress" "$count"
for driver in "${drivers[@]}"; do
  target=${driver%_replay}
  # The drivers name each input on stderr; only valgrind's lines are kept.
  echo "--- memcheck $driver"
  "${memcheck[@]}" "$build/fuzz/$driver" fuzz/corpus/"$target" tests/crashes/"$target" \
    2> >(grep '^==' >&2 || true) | sed "s/^/$target: /" || status=1
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
exit $status
