#!/usr/bin/env bash
# Builds the system and runs its main job: creates a repository with tevcrtdb in a temporary directory and
# loads the NIST COBOL-85 programs (../shared/corpus, or the directory given as the first argument) into it
# with tevcob, the copybook members in the repository's source directory. Prints what each load said when it
# reported a problem, and a summary. Then loads the sample application of tests/sampleapp (DDL, BMS mapsets,
# fifteen programs) into a repository of its own and prints what that repository holds per program.
#   ./scripts/demo.sh [directory-of-programs]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

bin="$PWD/build/bin"
corpus="${1:-$PWD/../shared/corpus/nist-cobol85-prepared}"
members="$(dirname "$corpus")/nist-cobol85"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== tevcrtdb: a repository in $work"
# A throw-away administrator password for the demo repository, never shown.
TEVCRTDB_PASSWORD=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n') \
  "$bin/tevcrtdb" -USER DEMO -REPOS "$work/demo"
# The repository's source directory is its own directory: copybook members are looked up there.
# The members are as the suite distributes them: their optional lines (a letter other than D in column 7)
# become comment lines, as the suite's driver makes them in the prepared programs.
if [ -d "$members" ]; then
  for m in "$members"/*.CPY; do
    [ -e "$m" ] && sed -E 's/^(.{6})[A-CE-Za-ce-z]/\1*/' "$m" > "$work/$(basename "$m")"
  done
fi

shopt -s nullglob
files=("$corpus"/*.CBL "$corpus"/*.cbl)
if [ ${#files[@]} -eq 0 ]; then
  echo "no COBOL programs in $corpus"
  exit 1
fi

echo "== tevcob: loading ${#files[@]} programs from $corpus"
export ZTR="$work/demo"
ok=0; failed=0; lines=0
start=$(date +%s.%N)
for f in "${files[@]}"; do
  # One run per program: a source with several programs ends its run (message 658), as designed.
  if out=$("$bin/tevcob" -TYPE COBOL -USER DEMO "$f" 2>&1); then rc=0; else rc=$?; fi
  n=$(printf '%s\n' "$out" | awk '/ lines read from/ {s += $3} END {print s + 0}')
  lines=$((lines + n))
  if [ $rc -eq 0 ]; then ok=$((ok + 1)); else failed=$((failed + 1)); fi
  if [ $rc -ne 0 ] || printf '%s\n' "$out" | grep -q -E '^(WARNING|ERROR|SEVERE|INFO 90)'; then
    echo "-- $(basename "$f") (exit $rc)"
    printf '%s\n' "$out" | grep -v -E '^INFO (10|47)|^ {9}/' | head -5
  fi
done
end=$(date +%s.%N)
secs=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')
echo "== loaded $ok of ${#files[@]} programs (exit 0), $failed ended with exit 1; $lines lines in $secs s"
ls -l "$work"/*.mdb

# The sample application (tests/sampleapp): its DDL, its mapsets and its fifteen programs in one run
# into a repository of its own, the copybooks in that repository's source directory.
app="$PWD/tests/sampleapp"
appdir="$work/sampleapp"
mkdir -p "$appdir/src"
cp "$app"/copy/* "$appdir"/
cp "$app"/cobol/* "$app"/bms/* "$app"/ddl/* "$appdir/src"/
echo "== the sample application: tevcrtdb, tevdb2, tevbms, tevcob"
TEVCRTDB_PASSWORD=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n') \
  "$bin/tevcrtdb" -USER DEMO -REPOS "$appdir/sales"
export ZTR="$appdir/sales"
(
  cd "$appdir/src"
  "$bin/tevdb2" -USER DEMO -TYPE SQL ./*.sql | grep -v -E '^INFO (10|47)' || true
  for m in ./*.bms; do "$bin/tevbms" -USER DEMO -TYPE BMS "$m" | grep -v -E '^INFO (10|47)' || true; done
  # EXEC SQL needs -USER in a storing load.
  if out=$("$bin/tevcob" -USER DEMO -TYPE COBOL ./*.cbl 2>&1); then rc=0; else rc=$?; fi
  printf '%s\n' "$out" | grep -v -E '^INFO (10|47)' || true
  echo "tevcob exit $rc, $(printf '%s\n' "$out" | awk '/ lines read from/ {s += $3} END {print s + 0}') lines"
  names=()
  for f in ./*.cbl; do names+=("$(basename "$f" .cbl)"); done
  "$bin/cobreport" "$appdir/sales" "${names[@]}"
)
echo "Benchmarks: build/bin/*_bench print their figures beside their peers'."
