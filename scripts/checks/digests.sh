#!/usr/bin/env bash
# The native and i386 builds must give the same bytes and bits: each digest
# program's output must match line for line between the two builds.
set -uo pipefail
cd "$(dirname "$0")/../.."
unset PDFI_MODULE # each program loads the module of its own build
status=0

for name in converter_digest numeric_digest; do
  native=build/native/tests/$name
  i386=build/i386/tests/$name
  if [ ! -x "$native" ] || [ ! -x "$i386" ]; then
    echo "$name: build the native and i386 presets first" >&2
    status=1
    continue
  fi
  native_out=$("$native") || { echo "$name: $native failed" >&2; status=1; continue; }
  i386_out=$("$i386") || { echo "$name: $i386 failed" >&2; status=1; continue; }
  if [ "$native_out" != "$i386_out" ]; then
    echo "$name: the native and i386 builds differ" >&2
    diff <(printf '%s\n' "$native_out") <(printf '%s\n' "$i386_out") | sed 's/^/  /' >&2
    status=1
    continue
  fi
  printf '%s\n' "$native_out"
  echo "$name: native and i386 agree"
done
exit $status
