#!/usr/bin/env bash
# Builds the system and runs what it can do so far: creates a repository with tevcrtdb in a temporary
# directory, then runs the benchmark programs in build/bin/, which print their figures.
# The loaders are not built yet; once they are, this runs a load instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

bin="$PWD/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== tevcrtdb: a repository in $work"
# A throw-away administrator password for the demo repository, never shown.
TEVCRTDB_PASSWORD=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n') \
  "$bin/tevcrtdb" -USER DEMO -REPOS "$work/demo"
ls -l "$work"

echo "The loaders are not built yet: running the benchmark programs."
for b in "$bin"/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done
