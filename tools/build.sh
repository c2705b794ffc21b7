#!/bin/bash
# Builds the program and its tests: tools/build.sh [normal|asan|tsan] [target ...]
# With targets, only those (and what they need) are built.
set -e
cd "$(dirname "$0")/.."
kind="${1:-normal}"
case "$kind" in
  normal) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DORV_SANITIZE=ON -DORV_BENCH=OFF) ;;
  tsan) dir=build-tsan; flags=(-DORV_TSAN=ON -DORV_BENCH=OFF) ;;
  *) echo "usage: $0 [normal|asan|tsan] [target ...]"; exit 2 ;;
esac
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$dir" -j"$jobs" "${targets[@]}"
