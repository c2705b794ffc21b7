#!/bin/bash
# Installs what is missing, builds, and runs an example script (default: examples/hello).
set -e
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh normal
script="${1:-examples/hello/boot.js}"
root="$(mktemp -d)"
SOAPY_SDR_PLUGIN_PATH="$PWD/build/tests/simradio" SOAPY_SDR_ROOT="$root" ./build/orvantis -f "$script"
