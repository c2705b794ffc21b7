#!/usr/bin/python3
"""Freed IQData blocks pace the heap collections they ask for: a temporary
block costs about the same in a heap that holds 100,000 objects as in an
empty one, dropping N blocks at once costs O(N), and the sample memory of
blocks that sit unreachable in reference cycles still goes back while a loop
goes on.

The figures are measured inside the script (its clock counts milliseconds:
each figure covers tens of them) and each is the best of three rounds. A full
collection for every freed block made a temporary block about 400 times
dearer in the large heap and the drop quadratic (4 times the blocks, 37 times
the time); the bounds leave room for a loaded sanitizer build."""
import re

import orvtest

# Per-block cost of a temporary in the large heap against the empty heap.
TEMPORARY_RATIO_BOUND = 20.0
# Per-block cost of dropping 20,000 blocks at once against dropping 5,000
# (2.5: 10 times the time for 4 times the blocks). The engine's own drop,
# without any collection, gives about 1.3, and the drops of 5,000 take a few
# milliseconds each on the script's millisecond clock: loaded runs reached
# 1.6. A collection per freed block gave 8.8.
DROP_RATIO_BOUND = 2.5
# Bounds a hang of one case, so that it fails with its own message before the
# runner's deadline ends the whole test (each case takes seconds, also loaded
# in the sanitizer builds).
CASE_DEADLINE_S = 150

COMMON = """
function bestOf3(f) {
    var best = Infinity;
    for (var r = 0; r < 3; r++) best = Math.min(best, f());
    return best;
}
"""

# Milliseconds per batch of 200 temporary blocks, batches repeated until
# 50 ms have passed.
TEMPORARIES = COMMON + """
function batchMs() {
    var t0 = timestamp(), batches = 0;
    do {
        for (var i = 0; i < 200; i++) { var d = new IQData(); d.setLength(1024); d = null; }
        batches++;
    } while (timestamp() - t0 < 50);
    return (timestamp() - t0) / batches;
}
var empty = bestOf3(batchMs);
var held = [];
for (var i = 0; i < 100000; i++) held.push({i: i});
var full = bestOf3(batchMs);
print("empty " + empty + " held " + full);
"""

# Milliseconds per 20,000 blocks dropped at once, in drops of n blocks.
DROPS = COMMON + """
function dropMs(n) {
    var total = 0;
    for (var k = 0; k < 20000 / n; k++) {
        var a = [];
        for (var i = 0; i < n; i++) { var d = new IQData(); d.setLength(1024); a.push(d); }
        d = null;
        var t0 = timestamp();
        a = null;
        total += timestamp() - t0;
    }
    return total;
}
var small = bestOf3(function () { return dropMs(5000); });
var large = bestOf3(function () { return dropMs(20000); });
print("small " + small + " large " + large);
"""

# Each round makes a block of 1 MiB that refers to itself, kept by nothing
# else, and a temporary one; both are written. 2,500 rounds make 5 GiB of
# blocks, the cycles half of them: more than the budget given to the run.
CYCLES = """
var data = new Float32Array(2 * 131072);
for (var i = 0; i < data.length; i++) data[i] = i % 7;
var refused = 0;
for (var r = 0; r < 2500; r++) {
    var a = new IQData();
    if (a.setLength(131072) != 131072) refused++;
    a.setSamples(0, data);
    a.self = a;
    var t = new IQData();
    if (t.setLength(131072) != 131072) refused++;
    t.setSamples(0, data);
    t = null;
}
print("refused " + refused);
"""
CYCLES_BUDGET = "2G"
# The program with its own memory and the blocks waiting for a collection
# (the pacing lets 64 MiB of freed blocks pass, the free list of sample
# buffers keeps up to 64), far below the 2.5 GiB the cycles hold without
# collections.
CYCLES_RSS_LIMIT_KIB = 768 * 1024


def figures(res, names):
    m = re.search(r" ".join(r"%s (\S+)" % n for n in names), res.out)
    if res.status != 0 or not m:
        raise AssertionError("no figures printed\n" + res.dump())
    return [float(v) for v in m.groups()]


def run_script(tmp, text, what, env=None):
    orvtest.write_files(tmp, {"main.js": text})
    return orvtest.run_bounded(["-f", "main.js"], what, cwd=tmp, env=env, deadline=CASE_DEADLINE_S)


def temporary_blocks_cost_the_same_in_a_large_heap(tmp):
    res = run_script(tmp, TEMPORARIES, "temporary blocks")
    empty, held = figures(res, ["empty", "held"])
    ratio = held / max(empty, 0.001)
    print("200 temporaries: %.3f ms in an empty heap, %.3f ms with 100,000 objects held (%.1fx)"
          % (empty, held, ratio))
    if ratio > TEMPORARY_RATIO_BOUND:
        raise AssertionError("a temporary block costs %.1f times more with 100,000 objects held (at most %.0f)"
                             % (ratio, TEMPORARY_RATIO_BOUND))


def dropping_blocks_at_once_costs_linear_time(tmp):
    res = run_script(tmp, DROPS, "dropped blocks")
    small, large = figures(res, ["small", "large"])
    ratio = large / max(small, 1.0)
    print("20,000 blocks dropped: %.0f ms in drops of 5,000, %.0f ms at once (%.2fx)" % (small, large, ratio))
    if ratio > DROP_RATIO_BOUND:
        raise AssertionError("dropping 20,000 blocks at once costs %.2f times four drops of 5,000 (at most %.1f)"
                             % (ratio, DROP_RATIO_BOUND))


def blocks_in_cycles_go_back(tmp):
    orvtest.write_files(tmp, {"main.js": CYCLES})
    res = orvtest.run_measured(["-f", "main.js"], cwd=tmp, env={"ORVANTIS_SAMPLE_MEMORY": CYCLES_BUDGET},
                               timeout=CASE_DEADLINE_S)
    refused, = figures(res, ["refused"])
    print("blocks in cycles: peak resident memory %d KiB, %d blocks refused" % (res.peak_rss_kb, refused))
    if refused:
        raise AssertionError("%d blocks were refused: the blocks in cycles held the budget\n%s"
                             % (refused, res.dump()))
    if res.peak_rss_kb > CYCLES_RSS_LIMIT_KIB:
        raise AssertionError("the program's resident memory reached %d KiB (at most %d KiB)"
                             % (res.peak_rss_kb, CYCLES_RSS_LIMIT_KIB))


orvtest.run_cases([temporary_blocks_cost_the_same_in_a_large_heap, dropping_blocks_at_once_costs_linear_time,
                   blocks_in_cycles_go_back])
