#!/bin/sh
# The module's dynamic symbol table holds exactly the names in the list:
# routines as functions, the two data objects of 44 and 264 bytes in
# read-only data, and nothing of the C++ runtime.
#   check_exports.sh LIBRARY NAMES_FILE SANITIZED
set -u
lib=$1 names=$2 sanitized=$3
fail=0

defined=$(nm -D --defined-only -S "$lib") || { echo "nm failed on $lib"; exit 1; }
got=$(printf '%s\n' "$defined" | awk '{print $NF}' | sed 's/@.*//' | sort)
want=$(grep -v '^$' "$names" | sort)

tmp=$(mktemp -d)
printf '%s\n' "$want" > "$tmp/want"
printf '%s\n' "$got" > "$tmp/got"
missing=$(comm -23 "$tmp/want" "$tmp/got")
extra=$(comm -13 "$tmp/want" "$tmp/got")
if [ -n "$missing" ]; then echo "not exported:"; echo "$missing"; fail=1; fi
if [ -n "$extra" ]; then
  if [ "$sanitized" = "1" ] || [ "$sanitized" = "ON" ] || [ "$sanitized" = "TRUE" ]; then
    # A sanitized build may carry the sanitizer's own names.
    other=$(printf '%s\n' "$extra" | grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan|_fini|_init)' || true)
  else
    other=$extra
  fi
  if [ -n "$other" ]; then echo "exported but not listed:"; echo "$other"; fail=1; fi
fi

# Routines are functions (T), the two data objects read-only data (R).
check_type() {
  line=$(printf '%s\n' "$defined" | awk -v n="$1" '{s=$NF; sub(/@.*/, "", s)} s==n {print}')
  type=$(printf '%s\n' "$line" | awk '{print $(NF-1)}')
  if [ "$type" != "$2" ]; then echo "$1: symbol type '$type', want '$2'"; fail=1; fi
  if [ -n "${3:-}" ]; then
    size=$(printf '%s\n' "$line" | awk '{print $(NF-2)}')
    if [ "$((0x$size))" != "$3" ]; then echo "$1: size $((0x$size)), want $3"; fail=1; fi
  fi
}
for name in $(grep -v -E '^(pdfi_id_name|PdfiInit)$' "$tmp/want"); do check_type "$name" T; done
check_type pdfi_id_name R 44
check_type PdfiInit R 264

# No dependency on the C++ runtime.
if readelf -d "$lib" | grep NEEDED | grep -E 'libstdc\+\+|libgcc_s'; then
  echo "depends on the C++ runtime"; fail=1
fi
rm -rf "$tmp"
[ $fail -eq 0 ] && echo "exported symbols: $(wc -l < "$names") names, as listed"
exit $fail
