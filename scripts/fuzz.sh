#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang, libFuzzer, ASan, UBSan)
# and runs each one for a given time, starting from its seed corpus.
# Usage: bash scripts/fuzz.sh [seconds per target] [parallel targets] [name filter]
#   e.g. bash scripts/fuzz.sh 300 4          every target 5 minutes, 4 at once
#        bash scripts/fuzz.sh 60 1 dfu       the targets whose name has "dfu"
# New inputs go to build/fuzz/corpus/<target>/ (the seeds in the tree stay
# as they are); crashes to build/fuzz/findings/<target>/. Exits non-zero when
# a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
parallel="${2:-2}"
filter="${3:-}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-4}"

# Each target: build/fuzz/.../<library>_fuzz_<name>, seeds in
# <library folder>/fuzz/corpus/<name>/.
mapfile -t sources < <(find libs -path '*/fuzz/*.cpp' -not -path '*/corpus/*' | sort)
jobs_file=$(mktemp)
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  exe=$(find build/fuzz -type f -perm -u+x -name "*_fuzz_${name}" | head -1)
  [[ -z "$exe" ]] && continue
  echo "$exe $(dirname "$src")/corpus/$name $name" >>"$jobs_file"
done

run_one() {
  local exe="$1" seeds="$2" name="$3" secs="$4"
  local work="build/fuzz/corpus/$name" findings="build/fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  local start=$(date +%s)
  set +e
  "$exe" -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$seeds" >"build/fuzz/findings/$name.log" 2>&1
  local rc=$?
  set -e
  local runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/findings/$name.log" | grep -o '[0-9]*$' || echo '?')
  local cov=$(grep -o 'cov: [0-9]*' "build/fuzz/findings/$name.log" | tail -1 || true)
  echo "$name: $(( $(date +%s) - start )) s, $runs runs, $cov, $([[ $rc -eq 0 ]] && echo 'nothing found' || echo "FOUND (exit $rc, see $findings)")"
  return $rc
}
export -f run_one
status=0
xargs -P "$parallel" -L 1 bash -c 'run_one "$0" "$1" "$2" '"$seconds" <"$jobs_file" || status=1
rm -f "$jobs_file"
exit $status
