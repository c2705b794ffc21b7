#!/bin/bash
# Installs what is missing, builds, and runs an example script (default: examples/radio, which
# captures from the simulated receiver of the tests and saves capture.cf32 and capture.wav).
set -e
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh normal
script="${1:-examples/radio/boot.js}"
root="$(mktemp -d)"
SOAPY_SDR_PLUGIN_PATH="$PWD/build/tests/simradio" SOAPY_SDR_ROOT="$root" ./build/orvantis -f "$script"
