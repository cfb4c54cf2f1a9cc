#!/bin/sh
# A benchmark program whose output goes into a pipe prints no colour escapes and no note that the
# benchmark library is a debug build, and prints each figure beside its peer's with the ratio.
# Argument: the kptree_bench program.
out=$("$1" --benchmark_min_time=0.001 2>&1) || { echo "$out"; exit 1; }
esc=$(printf '\033')
case $out in *"$esc"*) echo "colour escapes in piped output"; exit 1 ;; esac
case $out in *"built as DEBUG"*) echo "the library's DEBUG warning is shown"; exit 1 ;; esac
echo "$out" | grep -Eq '^find +[0-9.]+ [mun]?s +[0-9.]+ [mun]?s +[0-9.]+$' || {
  echo "no line with both figures and the ratio:"
  echo "$out"
  exit 1
}
