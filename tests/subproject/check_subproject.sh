#!/bin/sh
# Configures the parent project beside this script around the source tree,
# builds its program and runs it.
#   check_subproject.sh CMAKE GENERATOR C_COMPILER CXX_COMPILER SOURCE_DIR
set -u
cmake=$1 generator=$2 cc=$3 cxx=$4 source=$5
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset PDFI_MODULE

"$cmake" -S "$here" -B "$tmp" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DPDFI_SOURCE="$source" -DPDFI_BUILD_TOOLS=OFF \
  >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; exit 1; }
"$cmake" --build "$tmp" --target parent_host -j 4 >"$tmp/build.log" 2>&1 ||
  { tail -n 40 "$tmp/build.log"; exit 1; }
"$tmp/parent_host"
