#!/bin/bash
# Installs what is missing, checks that every product source compiles for
# arm64 (tools/arm64-check.sh), builds, and runs every test in three builds: a
# normal build; AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer; ThreadSanitizer. Every step runs even when one fails; the
# exit status is 1 when the arm64 check, any build or test failed. Prints how
# long each step took, and at the end what failed, with the last lines each
# failed test printed (tools/ci_summary.py), where a short log tail shows it.
set -e
cd "$(dirname "$0")/.."
bash tools/deps.sh
source tools/sanitizer-env.sh
jobs="${JOBS:-$(nproc)}"
status=0
failed_steps=""
results=()
start=$SECONDS
report() { echo "==== $1: $(( (SECONDS - $2) / 60 )) min $(( (SECONDS - $2) % 60 )) s"; }
echo "==== arm64 check"
step=$SECONDS
if ! JOBS="$jobs" bash tools/arm64-check.sh; then
  echo "==== arm64 check failed"
  failed_steps="$failed_steps arm64-check"
  status=1
fi
report "arm64 check" $step
for kind in normal asan tsan; do
  dir=build
  [ "$kind" = asan ] && dir=build-asan
  [ "$kind" = tsan ] && dir=build-tsan
  step=$SECONDS
  if ! JOBS="$jobs" bash tools/build.sh "$kind"; then
    echo "==== build failed ($kind build)"
    failed_steps="$failed_steps build-$kind"
    status=1
    continue
  fi
  report "build ($kind)" $step
  echo "==== tests ($kind build)"
  step=$SECONDS
  junit="$PWD/$dir/Testing/results.xml"
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --output-junit "$junit" \
    || { status=1; failed_steps="$failed_steps tests-$kind"; }
  results+=("$kind=$junit")
  report "tests ($kind)" $step
done
report "all builds and tests" $start
echo "==== summary"
[ ${#results[@]} -gt 0 ] && { python3 tools/ci_summary.py "${results[@]}" || true; }
if [ -n "$failed_steps" ]; then
  echo "==== failed:$failed_steps"
else
  echo "==== every step passed"
fi
exit $status
