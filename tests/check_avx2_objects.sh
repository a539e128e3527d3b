#!/usr/bin/env bash
# The files compiled for AVX2 must define no weak symbol: an inline function
# or template emitted there could be the copy the linker keeps for every
# caller, and run AVX2 instructions on a processor without them.
# Arguments: the module's object files.
set -uo pipefail
status=0
for object in "$@"; do
  case "$object" in *_avx2.cpp.o) ;; *) continue ;; esac
  weak=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/')
  if [ -n "$weak" ]; then
    echo "$object defines weak symbols:" >&2
    echo "$weak" >&2
    status=1
  fi
done
exit $status
