#!/usr/bin/python3
"""Streams through the test radio, seen by scripts: hubs fed from a receiver
or a named queue, named queues fed from a receiver, captures while the device
streams, and consumers whose queue is full."""
import os
import re

import orvtest
import samplefiles

HERE = os.path.dirname(os.path.abspath(__file__))


def run(script, tmp, check):
    res = orvtest.run_bounded(["-f", script], script, cwd=tmp, deadline=120)
    check(res.status == 0, script + " exit status %d" % res.status, res)
    return res, res.lines()


def consumer_lines(out, name):
    got = [l for l in out if l.startswith(name + " blocks=")]
    return got[0] if got else ""


def parse_consumer(line):
    m = re.match(r"(\S+) blocks=(\d+) gap=(\w+) rates=(\S*) firsts=(\S*)", line)
    if not m:
        return None
    return int(m.group(2)), m.group(3) == "true", m.group(4), m.group(5)


def test_hub_radio(tmp):
    check = orvtest.Checks()
    res, out = run("hub_radio.js", tmp, check)
    want = [
        "id null",
        "Runtime Error Hub::addOutput() configure input first.",
        "input true",
        "id SimRadio:HUB1 true",
        "ports 36 36 true",
        "start true",
        "stop true",
        "available true",
    ]
    for l in want:
        check(l in out, "hub_radio: line %r" % l, res)
    check("out1 hub true" in out, "hub_radio: second Hub object on the same hub", res)
    check("out1 Runtime Error Hub::setInput() already has input configured" in out,
          "hub_radio: setInput on a shared hub", res)
    a = parse_consumer(consumer_lines(out, "out1"))
    b = parse_consumer(consumer_lines(out, "out2"))
    check(a is not None and b is not None, "hub_radio: both consumers report", res)
    if a and b:
        check(a[0] == 8 and b[0] == 8, "hub_radio: eight blocks each", res)
        check(not a[1] and not b[1], "hub_radio: no gap, no duplicate", res)
        check(a[3] == b[3], "hub_radio: the same blocks in each task", res)
        check(a[2] == "2000000", "hub_radio: blocks at the device's rate", res)
    # The test radio's call log goes to standard error, so that the script
    # can be run and watched from the top folder without leaving a file.
    log = res.err.split("\n")
    check(log.count("activateStream RX") == 1 and "deactivateStream RX" in log,
          "hub_radio: one stream, ended by the hub's stop", res)
    check.done()


def test_queue_rx(tmp):
    check = orvtest.Checks()
    res, out = run("queue_rx.js", tmp, check)
    want = [
        "start true",
        "fromRx true",
        "again false",
        "bad false false",
        "block 65536 250000 433.92",
        "busy true",
        "capture 100000 250000 433.92",
        "retune true",
        "retuned true",
        "stop true",
        "fromRx false",
        "available true",
        "direct 1000",
    ]
    for l in want:
        check(l in out, "queue_rx: line %r" % l, res)
    log = open(os.path.join(tmp, "qrx1.log")).read()
    check("setSampleRate RX 0 250000" in log and "setFrequency RX 0 433920000" in log
          and "setFrequency RX 0 145800000" in log, "queue_rx: settings reach the device", res)
    check.done()


def test_hub_queue(tmp):
    check = orvtest.Checks()
    samplefiles.write_counter(os.path.join(tmp, "counter.cf32"), 80000)
    res, out = run("hub_queue.js", tmp, check)
    for l in ["input true", "id 36", "control true", "feed true", "writer true", "input false null",
              "unknown null false"]:
        check(l in out, "hub_queue: line %r" % l, res)
    for name in ("fo1", "fo2"):
        c = parse_consumer(consumer_lines(out, name))
        check(c is not None and c[0] == 8 and not c[1] and c[2] == "250000",
              "hub_queue: %s gets the whole file" % name, res)
    check.done()


def test_full_consumer_queues(tmp):
    # A consumer that never reads: its queue fills and is reported under its
    # name, and the reader goes on. The outputs of a hub that a task of its
    # own wires up carry that task's name instead of the queue's own.
    cases = [
        # script, the reader, the name reported, a name that must not appear
        ("hub_full.js", "reader", "sleeper", None),
        ("hub_full_task.js", "reader2", "Samples:hubowner", "<<sleeper2>>"),
    ]
    check = orvtest.Checks()
    for script, reader, name, absent in cases:
        res, out = run(script, tmp, check)
        c = parse_consumer(consumer_lines(out, reader))
        check(c is not None and c[0] == 14 and not c[1], "%s: the reader goes on without gap" % script, res)
        check("void hub_dispatch_data_thread(StreamHubParams*)() outQueue <<%s>> full\n" % name in res.err,
              "%s: the full queue is reported as <<%s>>" % (script, name), res)
        if absent:
            check(absent not in res.err, "%s: %s is not the name reported" % (script, absent), res)
    check.done()


if __name__ == "__main__":
    orvtest.run_cases([test_hub_radio, test_queue_rx, test_hub_queue, test_full_consumer_queues],
                      prefix="orv-streams-", copy=[os.path.join(HERE, f) for f in os.listdir(HERE) if f.endswith(".js")])
