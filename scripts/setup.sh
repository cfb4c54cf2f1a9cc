#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Safe to run any number of times; uses sudo when not run as root.
set -euo pipefail
# tzdata: the time tests run under named zones (TZ=Europe/Berlin).
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest libbenchmark-dev bison libcrypt-dev
          libsqlite3-dev tzdata)
# make: benchmark peer only (bench/escript_bench reads its generated script with GNU make -n too).
packages+=(make)
# nasm, zip, python3: test-only, they make the object files and archives the footprint and
# member-time tests read.
packages+=(nasm zip python3)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# Optional, for bench/cobol_load_bench only (its peer, cobc -fsyntax-only): installed when
# TEV_BENCH_PEERS=1; the benchmark runs without it.
if [ "${TEV_BENCH_PEERS:-0}" = 1 ] && ! command -v cobc >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq gnucobol3 || true
fi
