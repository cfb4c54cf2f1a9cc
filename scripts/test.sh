#!/usr/bin/env bash
# Builds everything and runs every test.
#   ./scripts/test.sh          the normal build (build/)
#   ./scripts/test.sh asan     the same under the address and undefined-behaviour sanitizers (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
./scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
