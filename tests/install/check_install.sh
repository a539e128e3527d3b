#!/bin/sh
# Installs the build into a temporary prefix, builds a C host with the
# installed pkg-config file's flags and has it load the installed module
# from the file's moduledir.
#   check_install.sh CMAKE BUILD_DIR LIBDIR CC "EXTRA_C_FLAGS"
set -u
cmake=$1 build=$2 libdir=$3 cc=$4 extra=$5
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; echo "cmake --install failed"; exit 1; }

PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH
cflags=$(pkg-config --cflags pdfi) || { echo "pkg-config does not know pdfi"; exit 1; }
moduledir=$(pkg-config --variable=moduledir pdfi)
includedir=$(pkg-config --variable=includedir pdfi)
fail=0
case $moduledir in
  "$prefix"/*) ;;
  *) echo "moduledir $moduledir lies outside the prefix $prefix"; fail=1 ;;
esac
[ -f "$includedir/pdfi.h" ] || { echo "no pdfi.h in $includedir"; fail=1; }
# One unversioned file: hosts pick the interface by the table's version.
modules=$(cd "$moduledir" 2>/dev/null && ls)
[ "$modules" = libpdfi.so ] || { echo "moduledir holds: $modules"; fail=1; }
[ $fail -eq 0 ] || exit 1

# shellcheck disable=SC2086 # flag lists
"$cc" $extra $cflags -std=c11 -Wall -Wextra -Werror -o "$tmp/load_module" \
  "$here/load_module.c" -ldl || { echo "the C host does not build"; exit 1; }
"$tmp/load_module" "$moduledir/libpdfi.so"
