#!/usr/bin/python3
"""The table of signal-processing objects and their references
(tests/dsp_references.md) covers every header of vmbase/dsp: one row per
header, no row for a header that is gone, every test file it names present,
and a reference and tolerance in each row."""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
TABLE = os.path.join(ROOT, "tests", "dsp_references.md")
HEADERS = os.path.join(ROOT, "vmbase", "dsp")
ROW = re.compile(r"^\|\s*`([^`]+\.h)`\s*\|(.*)\|\s*$")


def rows():
    """header -> the row's cells after the header: objects, tests, reference, tolerance."""
    found, repeated = {}, []
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if not m:
                continue
            # Cells split on bars that are not escaped (a "\|" belongs to the text).
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", m.group(2))]
            if m.group(1) in found:
                repeated.append(m.group(1))
            found[m.group(1)] = cells
    return found, repeated


def main():
    table, repeated = rows()
    headers = sorted(n for n in os.listdir(HEADERS) if n.endswith(".h"))
    problems = ["%s has more than one row" % h for h in repeated]
    problems += ["vmbase/dsp/%s has no row in tests/dsp_references.md" % h for h in headers if h not in table]
    problems += ["the row of %s names a header that does not exist" % h for h in sorted(table) if h not in headers]
    for h, cells in sorted(table.items()):
        if len(cells) != 4 or not all(cells):
            problems.append("the row of %s needs objects, tests, reference and tolerance: %r" % (h, cells))
            continue
        tests = re.findall(r"`([^`]+)`", cells[1])
        if not tests:
            problems.append("the row of %s names no test file" % h)
        problems += ["the row of %s names %s, which does not exist" % (h, t) for t in tests
                     if not os.path.isfile(os.path.join(ROOT, t))]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
