#!/bin/bash
# Installs what is missing, checks that every product source compiles for
# arm64 (tools/arm64-check.sh), builds, and runs every test in three builds: a
# normal build; AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer; ThreadSanitizer. Every step runs even when one fails; the
# exit status is 1 when the arm64 check, any build or test failed. Prints how
# long each step took.
set -e
cd "$(dirname "$0")/.."
bash tools/deps.sh
source tools/sanitizer-env.sh
jobs="${JOBS:-$(nproc)}"
status=0
start=$SECONDS
report() { echo "==== $1: $(( (SECONDS - $2) / 60 )) min $(( (SECONDS - $2) % 60 )) s"; }
echo "==== arm64 check"
step=$SECONDS
if ! JOBS="$jobs" bash tools/arm64-check.sh; then
  echo "==== arm64 check failed"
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
    status=1
    continue
  fi
  report "build ($kind)" $step
  echo "==== tests ($kind build)"
  step=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=1
  report "tests ($kind)" $step
done
report "all builds and tests" $start
exit $status
