#!/usr/bin/python3
"""The one entry through which ctest starts every script test: a script case
(name.js with its sidecars) or a Python test (test_*.py).

    run_py.py --program PATH --build-dir DIR [--deadline S] TEST

The test runs in a process of its own, in a session of its own, with
/usr/bin/python3 and the environment of orvtest.environment(): the program
under test (ORVANTIS), the build tree (ORV_BUILD_DIR), the harness on
PYTHONPATH and only the test radio as SoapySDR module. A test still running at
its deadline is killed with every process it started and reported as a hang;
a failed test is reported with its exit status. Processes that a test leaves
behind are ended with it.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
# Below ctest's TIMEOUT of the test (tests/CMakeLists.txt): a hang fails here,
# with a message, before ctest would cut it off.
DEFAULT_DEADLINE = 240

# What the test's process runs: the case check, or the test file as __main__.
BOOTSTRAP = "import sys, orvtest; sys.exit(orvtest.run_test_file(sys.argv[1]))"


def end_session(pid):
    """Kills what is left of the test's session."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the built program")
    ap.add_argument("--build-dir", required=True, help="the build tree")
    ap.add_argument("--deadline", type=float, default=DEFAULT_DEADLINE, help="seconds the test may take")
    ap.add_argument("test", help="a script case (.js) or a Python test (.py)")
    args = ap.parse_args()

    test = os.path.abspath(args.test)
    os.environ["ORVANTIS"] = os.path.abspath(args.program)
    os.environ["ORV_BUILD_DIR"] = os.path.abspath(args.build_dir)
    os.environ["PYTHONPATH"] = HERE
    sys.path.insert(0, HERE)
    import orvtest  # reads ORVANTIS and ORV_BUILD_DIR

    start = time.monotonic()
    p = subprocess.Popen([PYTHON, "-c", BOOTSTRAP, test], cwd=os.path.dirname(test), env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        status = p.wait(timeout=args.deadline)
    except subprocess.TimeoutExpired:
        end_session(p.pid)
        p.wait()
        print("HANG: %s did not end within %d s; it was killed with every process it started"
              % (os.path.basename(test), args.deadline), flush=True)
        return 1
    end_session(p.pid)
    took = time.monotonic() - start
    if status == orvtest.SKIP_STATUS:
        print("SKIP: %s cannot run here" % os.path.basename(test), flush=True)
        return status
    if status != 0:
        print("FAIL: %s ended with status %d after %.1f s" % (os.path.basename(test), status, took), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
