#!/usr/bin/python3
"""Every consumer of a radio Hub gets exactly one end (a block of length 0)
per stream, after the last block it could take and before any block of the
next stream, however full its queue was; the samples read before a stream
stops or fails come in a last, shorter block. The test radio's counter
signal (sample k holds I + 32768 Q = k, running on across streams) tells
what was delivered."""
import os

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = [os.path.join(HERE, f) for f in ("counter.js", "hub_end_behind.js", "hub_stream_ends.js")]
READ = 65536            # samples per read of the test radio (its transfer size)
BLOCK = 2 * READ        # the stream's block at 1 MS/s: one read chunk of 131072
ERROR_AFTER = 30        # reads of each stream of the consumer-behind case
CAPACITY = 10           # blocks a named queue holds


def behind(slow_first):
    def case(tmp):
        serial = "BEHIND%d" % slow_first
        r = orvtest.run_files(tmp, {"boot.js": "var SLOW_FIRST = %s;\nvar SERIAL = %r;\nload(%r);\n" % (
            "true" if slow_first else "false", serial, "hub_end_behind.js")},
            "the consumer that is behind (never got the end?)", deadline=180)
        check = orvtest.Checks()
        check(r.value("input") == "true", "no input", r)
        per_stream = ERROR_AFTER * READ // BLOCK
        for s in (1, 2):
            # Every sample read before the failure, the last block included.
            check(r.value("watched%d" % s) == "%d %d" % (per_stream, s * ERROR_AFTER * READ - 1),
                  "stream %d on the followed queue: %s blocks and last sample (expected %d %d)" % (
                      s, r.value("watched%d" % s), per_stream, s * ERROR_AFTER * READ - 1), r)
        slow = r.value("slow")
        firsts = [int(v) for v in slow.split(",")] if slow else []
        # The blocks the full queue held, from the first stream only, then its end.
        check(firsts == [i * BLOCK for i in range(CAPACITY)], "the slow queue's blocks: %s" % slow, r)
        check(r.value("then") == "0", "after the first end came %s, not the second end" % r.value("then"), r)
        check.done(r)
    case.__name__ = "behind_" + ("first_port" if slow_first else "second_port")
    return case


def ends(name, query, starts, stop_after, lengths):
    """`lengths`: the block lengths of each stream, or None to check only
    that a stream's blocks are whole but for its last."""
    def case(tmp):
        # A failing radio works again once the script removes this file.
        works = "failing" if "fail_" in query else ""
        if works:
            open(os.path.join(tmp, works), "w").close()
        r = orvtest.run_files(tmp, {"boot.js": "var QUERY = %r;\nvar STARTS = %d;\nvar STOP_AFTER = %d;\n"
                                    "var WORKS = %r;\nload('hub_stream_ends.js');\n" % (
                                        query + (",fail_file=" + works if works else ""), starts, stop_after,
                                        works)},
                              "%s: a stream's end never came" % name, deadline=180)
        check = orvtest.Checks()
        streams = [l[len("stream "):] for l in r.lines() if l.startswith("stream")]
        check(r.value("input") == "true", "no input", r)
        check(len(streams) == starts, "%d streams seen, %d started" % (len(streams), starts), r)
        for i, s in enumerate(streams):
            got = [int(v) for v in s.split(",") if v]
            if lengths is not None:
                check(got == lengths, "stream %d: blocks %s, expected %s" % (i, got, lengths), r)
            else:
                check(len(got) > stop_after and all(n == BLOCK for n in got[:-1]) and 0 < got[-1] <= BLOCK,
                      "stream %d: blocks %s" % (i, got), r)
        check(r.value("extra") == "0", "%s more ends after the last stream's" % r.value("extra"), r)
        check(r.value("gaps") == "none", "samples lost between or in blocks: %s" % r.value("gaps"), r)
        check.done(r)
    case.__name__ = name
    return case


def main():
    orvtest.run_cases([
        behind(True),
        behind(False),
        # A stream that cannot begin ends once per start, without a block.
        ends("fail_setup", "hw_serial=ENDS1,fail_setup=1", 5, 0, []),
        ends("fail_activate", "hw_serial=ENDS2,fail_activate=1", 5, 0, []),
        # Three reads: a whole block and the last read's samples in a shorter one.
        ends("device_error", "hw_serial=ENDS3,error_after=3", 3, 0, [BLOCK, READ]),
        # Stopped after three blocks: what was read before the stop comes, and
        # the next stream goes on from the sample after it.
        ends("stop", "hw_serial=ENDS4", 2, 3, None),
    ], copy=SCRIPTS)
    print("ok")


if __name__ == "__main__":
    main()
