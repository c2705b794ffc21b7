#!/bin/bash
# Compiles every product source for arm64 (64-bit ARM, aarch64-linux-gnu) with
# Debian's cross compiler, syntax only, so that code that only x86 compiles
# (an unguarded SSE intrinsic, an x86 header) fails the run. Product sources:
# those under base/ satellites/ sampledata/ vmbase/ services/ main/ engine/
# and the test radio and test plug-ins (tests/simradio, tests/plugin); the
# unit tests and test tools are not checked.
#
# Each source is compiled with the flags the build gives it: a host
# configuration in build-arm64/ (configure only, nothing is built) makes the
# layers' include roots and the engine's source, which cmake/duktape.cmake
# writes into the build tree at configure time, and lists every compile
# command. This script runs each of them with aarch64-linux-gnu-g++
# -fsyntax-only instead of the host compiler.
#
# Headers: the dependencies (duktape, liquid, fftw3, SoapySDR, sndfile, curl,
# libssh2, sqlite3, mosquitto, archive, eigen3, cxxopts) are installed for the
# host only. The cross compiler searches its own arm64 tree first (glibc,
# kernel and C++ library headers under /usr/aarch64-linux-gnu), and
# /usr/include comes after it (-idirafter): a header that the arm64 tree has
# is always the arm64 one, so the host's glibc headers, which have the same
# names, are never reached; only the dependencies' own headers, which are the
# same on every architecture, come from /usr/include. The host's multiarch
# folder (/usr/include/x86_64-linux-gnu) is not searched at all, since it
# holds the host's glibc and kernel parts (bits/, asm/, sys/); the one
# dependency folder installed there (curl) is linked into a folder of its own
# that is searched last. Include folders that the build takes from pkg-config
# under /usr/include (e.g. /usr/include/opus) are searched after the arm64
# tree as well.
#
# Usage: tools/arm64-check.sh (JOBS=n: parallel compiles, default all cores).
# Exit status 1 when a source does not compile, with the compiler's messages.
set -e
cd "$(dirname "$0")/.."
cross=aarch64-linux-gnu-g++
if ! command -v "$cross" >/dev/null; then
  echo "arm64 check: $cross not found (install g++-aarch64-linux-gnu)"
  exit 1
fi
dir=build-arm64
mkdir -p "$dir"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= >"$dir/configure.log" 2>&1 || {
  cat "$dir/configure.log"
  echo "arm64 check: the host configuration failed"
  exit 1
}
shims="$PWD/$dir/host-multiarch-include"
rm -rf "$shims"
mkdir -p "$shims"
multiarch="$(gcc -print-multiarch)"
[ -d "/usr/include/$multiarch/curl" ] && ln -s "/usr/include/$multiarch/curl" "$shims/curl"
JOBS="${JOBS:-$(nproc)}" SHIMS="$shims" CROSS="$cross" /usr/bin/python3 - "$dir/compile_commands.json" <<'EOF'
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

PRODUCT = ("base/", "satellites/", "sampledata/", "vmbase/", "services/", "main/", "engine/",
           "tests/simradio/", "tests/plugin/")
root = os.getcwd()
cross_cxx = os.environ["CROSS"]
cross_cc = cross_cxx[:-3] + "gcc"


def on_host_include(path):
    return path == "/usr/include" or path.startswith("/usr/include/")


def cross_command(entry):
    """The entry's command for the cross compiler, syntax only."""
    args = shlex.split(entry["command"])
    source = entry["file"]
    out = [cross_cc if source.endswith(".c") else cross_cxx, "-fsyntax-only"]
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MT", "-MF"):
            i += 2
            continue
        if a in ("-c", "-MD", "-MMD", source):
            i += 1
            continue
        if a in ("-I", "-isystem") and on_host_include(args[i + 1]):
            out += ["-idirafter", args[i + 1]]
            i += 2
            continue
        if a.startswith("-I") and on_host_include(a[2:]):
            out += ["-idirafter", a[2:]]
            i += 1
            continue
        out.append(a)
        i += 1
    return out + ["-idirafter", os.environ["SHIMS"], "-idirafter", "/usr/include", source]


entries = []
for e in json.load(open(sys.argv[1])):
    rel = os.path.relpath(e["file"], root)
    if rel.startswith(PRODUCT):
        entries.append((rel, e))
entries.sort()
if not entries:
    print("arm64 check: no product source in the compile commands")
    sys.exit(1)


def check(item):
    rel, e = item
    r = subprocess.run(cross_command(e), cwd=e["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    return rel, r.returncode, r.stdout


failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, int(os.environ["JOBS"]))) as pool:
    for rel, rc, text in pool.map(check, entries):
        if text:
            sys.stdout.write(text)
        if rc != 0:
            failed.append(rel)
for rel in failed:
    print("arm64 check: %s does not compile for aarch64" % rel)
print("arm64 check: %d of %d product sources compile for aarch64" % (len(entries) - len(failed), len(entries)))
sys.exit(1 if failed else 0)
EOF
