#!/usr/bin/env python3
"""Prints, for the end of a test run, which tests of which builds failed and
the last lines each printed, from the JUnit files ctest wrote.

Usage: ci_summary.py KIND=FILE [KIND=FILE ...]

The end of the run is what a short log tail shows, so this stays short: at
most LINES lines of each failed test, for at most TESTS tests in all.
"""
import sys
import xml.etree.ElementTree as ET

LINES = 14
TESTS = 6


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
            lines = out.rstrip("\n").splitlines()[-LINES:]
            print(f"---- {kind} {name}, the last lines it printed:")
            for line in lines:
                print("  " + line[:200])
    return 1 if any_failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
