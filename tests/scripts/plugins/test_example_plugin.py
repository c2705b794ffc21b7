#!/usr/bin/python3
"""The plug-in example (examples/plugin): its boot.js loads the library that
the build made (build/examples/plugin/libiqmeter.so, by a name relative to
the current folder, here a folder whose "build" leads to the build tree,
while the script lies in the source tree), imports IQMeter and prints what
it measures: a tone of amplitude 0.5 at -6.02 dB, 6 dB more at -0.02 dB, the
input unchanged, a wrong argument thrown, three blocks counted. The same
source built by hand with the README's compile line (g++, no library of the
program linked) does the same."""
import os
import subprocess
import tempfile

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
EXAMPLE = os.path.join(TOP, "examples", "plugin")
EXPECTED = [
    "tone of amplitude 0.5: -6.02 dB",
    "6 dB more: -0.02 dB, 48000 samples at 48000 S/s",
    "the tone itself: -6.02 dB",
    "measure(42) throws: Invalid stack request from plugin : no IQData present",
    "blocks measured: 3",
]


def run_example(cwd, what):
    r = orvtest.run_bounded(["-f", os.path.join(EXAMPLE, "boot.js")], what, cwd=cwd, deadline=120)
    lines = r.lines("boot:0")
    if r.status != 0 or lines != EXPECTED:
        raise AssertionError("%s: status %d, lines %r\n%s" % (what, r.status, lines, r.dump()))
    assert " - plugin: IQMeter / Version [1.0]" in r.out, r.dump()


def main():
    build = os.path.abspath(orvtest.build_dir())
    if not os.path.exists(os.path.join(build, "examples", "plugin", "libiqmeter.so")):
        raise AssertionError("the build made no examples/plugin/libiqmeter.so")
    with tempfile.TemporaryDirectory(prefix="orv-test-") as d:
        os.symlink(build, os.path.join(d, "build"))
        run_example(d, "the example plug-in built with the program")
    with tempfile.TemporaryDirectory(prefix="orv-test-") as d:
        out = os.path.join(d, "build", "examples", "plugin")
        os.makedirs(out)
        cmd = ["g++", "-std=c++17", "-O2", "-shared", "-fPIC", "-I", TOP, "-I", os.path.join(TOP, "vmbase"),
               "-I", os.path.join(build, "duktape"), "-o", os.path.join(out, "libiqmeter.so"),
               os.path.join(EXAMPLE, "iqmeter.cpp")]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        if p.returncode != 0:
            raise AssertionError("the README's compile line failed:\n%s" % p.stdout.decode("utf-8", "replace"))
        run_example(d, "the example plug-in built by hand")
    print("example plug-in built and run")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
