#!/usr/bin/python3
"""python-sgp4 on the same sets and times as sat_bench: one line per set kind,
"<kind> <propagations per second>". Reads "kind line1 line2 minutes count"
records (tab separated) from standard input."""
import sys
import time

from sgp4.api import Satrec


def main():
    for record in sys.stdin:
        kind, l1, l2, span, count = record.rstrip("\n").split("\t")
        sat = Satrec.twoline2rv(l1, l2)
        span = float(span)
        count = int(count)
        times = [span * i / count for i in range(count)]
        best = None
        for _ in range(3):
            t0 = time.perf_counter()
            for t in times:
                sat.sgp4_tsince(t)
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        print("%s %.1f" % (kind, count / best))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
