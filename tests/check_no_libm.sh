#!/bin/sh
# The module carries its own exponential, logarithm and power: it needs no
# maths library and calls none of its routines.
#   check_no_libm.sh LIBRARY SANITIZED
set -u
lib=$1 sanitized=$2
fail=0
# A sanitized build's runtimes bring the maths library in themselves.
case $sanitized in 1|ON|TRUE) needed_check=0 ;; *) needed_check=1 ;; esac
if [ $needed_check -eq 1 ] && readelf -d "$lib" | grep NEEDED | grep -E '\[libm\.so'; then
  echo "needs the maths library"; fail=1
fi
calls=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' |
        grep -E '^(exp|expl|expf|exp2|log|logl|logf|log2|pow|powl|powf|ldexp|ldexpl|scalbn|frexp|trunc|floor|fabs)$' || true)
if [ -n "$calls" ]; then echo "calls maths routines:"; echo "$calls"; fail=1; fi
[ $fail -eq 0 ] && echo "no maths library"
exit $fail
