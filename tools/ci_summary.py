#!/usr/bin/env python3
"""Prints, for the end of a test run, which tests of which builds failed, the
lines of each that tell a failure and the last lines it printed, from the
JUnit files ctest wrote.

Usage: ci_summary.py KIND=FILE [KIND=FILE ...]

The end of the run is what a short log tail shows, so this stays short: at
most TELLING + LAST lines of each failed test, for at most TESTS tests in all.
"""
import re
import sys
import xml.etree.ElementTree as ET

TELLING = 6
LAST = 8
TESTS = 6
# What the harness, GoogleTest and the sanitizers print of a failure.
FAILURE = re.compile(r"AssertionError|^FAIL|HANG:|Failure$|^Expected|^Actual:|Which is|Value of:"
                     r"|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error")


def failures(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        return None, str(e)
    failed = []
    for case in root.iter("testcase"):
        if case.get("status") != "fail":
            continue
        out = case.findtext("system-out") or ""
        failed.append((case.get("name"), out))
    return failed, None


def main(args):
    shown = 0
    any_failed = False
    for arg in args:
        kind, _, path = arg.partition("=")
        failed, err = failures(path)
        if failed is None:
            print(f"==== {kind}: no test results ({err})")
            any_failed = True
            continue
        if not failed:
            print(f"==== {kind}: every test passed")
            continue
        any_failed = True
        print(f"==== {kind}: {len(failed)} failed: "
              + ", ".join(name for name, _ in failed))
        for name, out in failed:
            if shown == TESTS:
                break
            shown += 1
            lines = out.rstrip("\n").splitlines()
            telling = []
            for line in lines:
                if FAILURE.search(line.strip()) and line not in telling:
                    telling.append(line)
            last = [l for l in lines[-LAST:] if l not in telling[:TELLING]]
            print(f"---- {kind} {name}:")
            for line in telling[:TELLING] + ["  ..."] + last:
                print("  " + line[:240])
    return 1 if any_failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
