#!/bin/bash
# Installs what is missing, builds, and runs every test: a normal build and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -e
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs="${JOBS:-$(nproc)}"
status=0
for kind in normal asan; do
  bash tools/build.sh "$kind"
  dir=build; [ "$kind" = asan ] && dir=build-asan
  echo "==== tests ($kind build)"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=1
done
exit $status
