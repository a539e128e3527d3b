#!/usr/bin/env bash
# The native and i386 builds' numeric routines give the same bits: their
# digests over one fixed grid of arguments must match line for line.
set -uo pipefail
cd "$(dirname "$0")/../.."
native=build/native/tests/numeric_digest
i386=build/i386/tests/numeric_digest
for program in "$native" "$i386"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build the native and i386 presets first" >&2
    exit 1
  fi
done
native_out=$("$native") || { echo "$native failed" >&2; exit 1; }
i386_out=$("$i386") || { echo "$i386 failed" >&2; exit 1; }
if [ "$native_out" != "$i386_out" ]; then
  echo "numeric digests differ between the native and i386 builds:"
  diff <(printf '%s\n' "$native_out") <(printf '%s\n' "$i386_out")
  exit 1
fi
printf '%s\n' "$native_out"
echo "numeric digests: native and i386 agree"
