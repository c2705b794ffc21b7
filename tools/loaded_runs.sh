#!/bin/bash
# Runs one build's tests several times in a row on a loaded machine, to find
# tests that fail only when the machine is busy:
#     tools/loaded_runs.sh [RUNS] [CTEST_JOBS] [normal|asan|tsan]
# (defaults: 10 runs, -j4, the normal build). Starts 3 x nproc busy processes
# for the whole time (LOAD_PROCS sets another number), runs ctest on the
# build's folder RUNS times (with the sanitizers' settings of tools/test.sh),
# prints per run whether it passed and the tests that failed, and a summary
# of the tests that failed in any run. The load is stopped on every exit
# (also on Ctrl-C). The build must be there (tools/build.sh KIND). Exit
# status 1 when any run failed.
set -u
cd "$(dirname "$0")/.."
runs="${1:-10}"
jobs="${2:-4}"
kind="${3:-normal}"
procs="${LOAD_PROCS:-$((3 * $(nproc)))}"
case "$kind" in
  normal) dir=build ;;
  asan) dir=build-asan ;;
  tsan) dir=build-tsan ;;
  *) echo "usage: $0 [RUNS] [CTEST_JOBS] [normal|asan|tsan]"; exit 2 ;;
esac
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  echo "no $kind build in $dir: run tools/build.sh $kind first"
  exit 2
fi
source tools/sanitizer-env.sh

logs="$(mktemp -d /tmp/orv-loaded-runs-XXXXXX)"
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null; done
  load_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$procs"); do
  yes > /dev/null &
  load_pids+=($!)
done
echo "==== load: $procs busy processes on $(nproc) cores; ctest -j$jobs, $runs runs; logs in $logs"

failed_runs=0
declare -A failures=()
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  start=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" > "$log" 2>&1
  status=$?
  took=$((SECONDS - start))
  # ctest's summary lists a failed test as "  <number> - <name> (Failed|Timeout|...)"
  # under "The following tests FAILED:" (the skipped ones, listed the same
  # way under "did not run", come before it).
  names="$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]\+ - \([^ ]*\) (.*$/\1/p' "$log")"
  if [ "$status" -eq 0 ]; then
    echo "run $run: pass ($took s)"
  else
    failed_runs=$((failed_runs + 1))
    echo "run $run: FAIL ($took s): $(echo $names)"
    for n in $names; do failures[$n]=$(( ${failures[$n]:-0} + 1 )); done
  fi
done

stop_load
echo "==== $((runs - failed_runs)) of $runs runs passed"
for n in "${!failures[@]}"; do echo "  $n failed in ${failures[$n]} run(s)"; done
[ "$failed_runs" -eq 0 ]
