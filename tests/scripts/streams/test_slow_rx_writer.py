#!/usr/bin/python3
"""A named queue fed from the test radio, emptied by a writer that is first
slower than the stream and then catches up. The feeder waits for room in the
named queue, so the loss happens where the stream fans out: the hub's
dispatch drops whole blocks for the feeder's port and reports the port's
queue full once each time it fills (not again until it has taken a block).
What does reach the writer's file is the counter signal in whole blocks of
the stream, in order, without a duplicate and without a torn block; every gap
is a whole number of blocks, and every gap was reported. (The writer stops
the feed only after it has caught up, but on a busy machine the stop itself
can take long enough for the port to drop more blocks after the writer's
last one: those are reported and missing from no gap, so the reports may
exceed the gaps.)"""
import os
import re
import shutil
import tempfile

import numpy as np

import orvtest
import samplefiles

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = "slow_rx_writer.js"
BLOCK = 131072  # the stream's block at 2,000,000 samples/s: one read chunk
JUMPS = 3  # gaps the slow writer waits for before it speeds up
PORT_DROP = re.compile(r"^void hub_dispatch_data_thread\(StreamHubParams\*\)\(\) outQueue <<Samples:slowwriter>> full$")
RADIO_DROP = re.compile(r"^virtual bool SoapyRadio::streamTo\(CpxSampleQueue\*, StreamControlQueue\*\) "
                        r"warning outqueue RX:\S+ is full$")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(os.path.join(HERE, SCRIPT), tmp)
        res = orvtest.run_bounded(["-f", SCRIPT], "%s (a stop of the feeder that never returns?)" % SCRIPT,
                                  cwd=tmp, deadline=150)
        check = orvtest.Checks()
        check(res.status == 0, "exit status %d" % res.status)
        check(res.value("start") == "true", "the feed did not start")
        jumps = (res.value("jumps") or "").split(" ")
        check(jumps[0] == str(JUMPS), "the slow writer saw %s jumps within its deadline, not %d" % (jumps[0], JUMPS))
        check(res.value("caught") == "up true 8", "the writer did not catch up with the feed")
        written = (res.value("written") or "").split(" ")
        check(len(written) == 2 and written[0] == "true", "a block could not be appended to the file")
        check(res.value("stop") == "true" and res.value("fromRx") == "false", "the feed did not stop")
        check(res.value("available") == "true", "the device still streams after the feed stopped")
        path = os.path.join(tmp, "slow.cf32")
        check(os.path.exists(path), "the writer made no file")
        rows = None
        if not check.failures:
            try:
                rows = samplefiles.counter_blocks(path, BLOCK)
            except AssertionError as e:
                check(False, str(e))
        if rows is not None:
            k0 = rows[:, 0]
            port_drops = sum(1 for l in res.err.split("\n") if PORT_DROP.match(l))
            radio_drops = sum(1 for l in res.out.split("\n") if RADIO_DROP.match(l))
            check(len(rows) == int(written[1]), "the file holds %d blocks, the writer appended %s" %
                  (len(rows), written[1]))
            torn = np.nonzero(np.any(rows != k0[:, None] + np.arange(BLOCK), axis=1))[0]
            check(torn.size == 0, "torn blocks (not one run of the counter): rows %s" % torn[:10].tolist())
            check(np.all(k0 % BLOCK == 0), "blocks that do not begin on the stream's block boundaries: %s" %
                  k0[k0 % BLOCK != 0][:10].tolist())
            check(k0[0] == 0, "the first block is not the stream's first (k=%d)" % k0[0])
            steps = np.diff(k0)
            check(np.all(steps > 0), "a block repeats or comes out of order after block %s" %
                  np.nonzero(steps <= 0)[0][:10].tolist())
            check(port_drops > 0, "no drop reported for the feeder's port")
            if np.all(steps > 0):
                missing = int(np.sum(steps // BLOCK - 1))
                gaps = int(np.sum(steps > BLOCK))
                check(missing >= JUMPS, "only %d blocks missing, the slow writer saw %d jumps" % (missing, JUMPS))
                # A queue that took the block before a gap reports its next
                # miss; the device reports each block it drops.
                check(gaps <= port_drops + radio_drops,
                      "%d gaps, but %d drops reported (%d at the hub, %d at the device)" %
                      (gaps, port_drops + radio_drops, port_drops, radio_drops))
        check.done(res)
    print("ok")


if __name__ == "__main__":
    main()
