#!/usr/bin/env bash
# The native and i386 builds must convert every input to the same bytes:
# their converter digests must match line for line.
set -uo pipefail
cd "$(dirname "$0")/../.."

native=build/native/tests/converter_digest
i386=build/i386/tests/converter_digest
for program in "$native" "$i386"; do
  if [ ! -x "$program" ]; then
    echo "converter-digest: $program is missing; build the native and i386 presets first" >&2
    exit 1
  fi
done

# Each program loads the module of its own build.
unset PDFI_MODULE
native_out=$("$native") || { echo "converter-digest: $native failed" >&2; exit 1; }
i386_out=$("$i386") || { echo "converter-digest: $i386 failed" >&2; exit 1; }

if [ "$native_out" != "$i386_out" ]; then
  echo "converter-digest: the builds convert differently" >&2
  echo "--- native" >&2
  printf '%s\n' "$native_out" >&2
  echo "--- i386" >&2
  printf '%s\n' "$i386_out" >&2
  diff <(printf '%s\n' "$native_out") <(printf '%s\n' "$i386_out") >&2
  exit 1
fi
printf '%s\n' "$native_out"
echo "converter-digest: native and i386 agree"
