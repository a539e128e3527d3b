#!/usr/bin/env bash
# The stream stress program on the i386 build (the target: 32-bit size_t,
# where size computations overflow) under valgrind memcheck.  Any memory
# error or leak (definite, indirect or possible) fails.  The count keeps it
# within about two minutes; PDFI_STRESS_VALGRIND_COUNT overrides it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/i386
if [ ! -x "$build/tests/stress/stream_stress" ]; then
  cmake --preset i386 >/dev/null && cmake --build --preset i386 --target stream_stress pdfi >/dev/null
fi
count=${PDFI_STRESS_VALGRIND_COUNT:-80000}
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
  --track-origins=yes -q "$build/tests/stress/stream_stress" "$count"
