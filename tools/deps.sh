#!/bin/bash
# Installs the Debian packages that the build and the tests need, when missing.
set -e
PACKAGES=(
  build-essential cmake git pkg-config ca-certificates
  duktape-dev libliquid-dev libfftw3-dev libsoapysdr-dev libsndfile1-dev
  libcurl4-openssl-dev libssh2-1-dev libsqlite3-dev libmosquitto-dev libarchive-dev
  libeigen3-dev libcxxopts-dev libjemalloc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-aarch64-linux-gnu
  python3 python3-numpy python3-scipy
  mosquitto mosquitto-clients sox socat zip iproute2 procps
  direwolf multimon-ng minimodem python3-sgp4 python3-skyfield python3-serial
  openssh-server openssh-client python3-pyftpdlib sqlite3 openssl
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  # No recommends: SoapySDR's hardware modules are never installed, the tests use their own radio.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
