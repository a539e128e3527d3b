#!/usr/bin/env bash
# Runs the i386 build's stream tests under valgrind's memcheck: any memory
# error, and any definite or indirect leak, fails the check.  Needs the
# i386 build (scripts/test makes it first) and libc6-dbg:i386.
set -uo pipefail
cd "$(dirname "$0")/../.."

tests=build/i386/tests
runs=(
  "$tests/pdfi_tests --gtest_filter=Stream*"
  "$tests/pdfi_alloc_failure_tests"
)
for bin in "$tests/pdfi_tests" "$tests/pdfi_alloc_failure_tests"; do
  [ -x "$bin" ] || { echo "missing $bin: build the i386 preset first" >&2; exit 1; }
done

status=0
for run in "${runs[@]}"; do
  echo "--- valgrind $run"
  # shellcheck disable=SC2086 # the run is a command line
  if ! valgrind -q --error-exitcode=1 --leak-check=full \
       --errors-for-leak-kinds=definite,indirect $run --gtest_brief=1; then
    status=1
  fi
done
exit $status
