#!/usr/bin/env bash
# The i386 build (the target: 32-bit size_t, where size computations
# overflow) under valgrind memcheck: the stream stress program, every seed
# and crash file of the fuzz targets through their replay drivers, and the
# allocation sweep.
# Any memory error or leak (definite, indirect or possible) fails.  The
# stress count keeps it within about two minutes; PDFI_STRESS_VALGRIND_COUNT
# overrides it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/i386
drivers=(stream_replay converter_replay numeric_replay)
if [ ! -x "$build/tests/stress/stream_stress" ]; then
  cmake --preset i386 >/dev/null &&
    cmake --build --preset i386 --target stream_stress pdfi pdfi_alloc_sweep_tests "${drivers[@]}" >/dev/null
fi
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite,indirect,possible
          --show-leak-kinds=definite,indirect,possible --track-origins=yes -q)
count=${PDFI_STRESS_VALGRIND_COUNT:-80000}
"${memcheck[@]}" "$build/tests/stress/stream_stress" "$count"
for driver in "${drivers[@]}"; do
  target=${driver%_replay}
  # The drivers name each input on stderr; only valgrind's lines are kept.
  "${memcheck[@]}" "$build/fuzz/$driver" fuzz/corpus/"$target" tests/crashes/"$target" \
    2> >(grep '^==' >&2 || true) | sed "s/^/$target: /"
done
"${memcheck[@]}" "$build/tests/pdfi_alloc_sweep_tests" --gtest_brief=1 | grep -E '^allocation points|PASSED|FAILED'
