#!/bin/bash
# Installs what is missing, builds the program and the simulated receiver of the tests, and runs
# an example script (default: examples/radio, which captures from that receiver and saves
# capture.cf32 and capture.wav). The unit tests and benchmarks are built by tools/test.sh.
set -e
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh normal orvantis simradio
script="${1:-examples/radio/boot.js}"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
SOAPY_SDR_PLUGIN_PATH="$PWD/build/tests/simradio" SOAPY_SDR_ROOT="$root" ./build/orvantis -f "$script"
