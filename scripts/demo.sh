#!/usr/bin/env bash
# Builds the system and runs its main job. Until the loaders exist, that is the benchmark
# programs in build/bin/, which print their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "The loaders are not built yet: running the benchmark programs instead."
shopt -s nullglob
for b in build/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done
