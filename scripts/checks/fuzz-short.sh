#!/usr/bin/env bash
# Every fuzz target for a short bounded time, all at once (one core each),
# and the stream target built for the 32-bit target as well:
# $PDFI_FUZZ_SECONDS seconds each, 60 in CI ($CI set), 10 otherwise.  Each
# run first replays its seeds and crash files under the fuzz build's
# sanitizers (scripts/fuzz).  Fails if any target finds anything.
set -uo pipefail
cd "$(dirname "$0")/../.."
default=10
[ -n "${CI:-}" ] && default=60
seconds=${PDFI_FUZZ_SECONDS:-$default}
logs=$(mktemp -d)
targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')

pids=()
for target in $targets; do
  scripts/fuzz "$target" "$seconds" >"$logs/$target.log" 2>&1 &
  pids+=("$!")
done
PDFI_FUZZ_PRESET=fuzz-i386 scripts/fuzz stream "$seconds" >"$logs/stream-i386.log" 2>&1 &
pids+=("$!")
targets="$targets stream-i386"
failed=()
i=0
for target in $targets; do
  if wait "${pids[$i]}"; then
    echo "$target: $(grep -E '^#[0-9]+.*DONE' "$logs/$target.log" | tail -n 1)"
  else
    echo "$target: FAILED"
    tail -n 60 "$logs/$target.log"
    failed+=("$target")
  fi
  i=$((i + 1))
done
rm -rf "$logs"
[ ${#failed[@]} -eq 0 ]
