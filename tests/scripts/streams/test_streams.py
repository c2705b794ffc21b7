#!/usr/bin/python3
"""Streams through the test radio, seen by scripts: hubs fed from a receiver
or a named queue, named queues fed from a receiver, captures while the device
streams, and consumers whose queue is full."""
import os
import re
import shutil
import sys
import tempfile

import numpy as np

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
FAILURES = []


def check(cond, what, res=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if res is not None:
            print("--- stdout\n" + res.task_output() + "\n--- stderr\n" + res.err[-4000:])


class Output:
    """Task output lines without their "(name:id)> " prefix."""

    def __init__(self, res):
        self.lines = [re.sub(r"^\(\S+:\d+\)> ", "", l) for l in res.task_output().split("\n")]

    def has(self, line):
        return line in self.lines

    def starting(self, prefix):
        return [l for l in self.lines if l.startswith(prefix)]


def run(script, tmp):
    res = orvtest.run(["-f", script], cwd=tmp, timeout=120)
    check(res.status == 0, script + " exit status %d" % res.status, res)
    return res, Output(res)


def consumer_lines(out, name):
    got = out.starting(name + " blocks=")
    return got[0] if got else ""


def parse_consumer(line):
    m = re.match(r"(\S+) blocks=(\d+) gap=(\w+) rates=(\S*) firsts=(\S*)", line)
    if not m:
        return None
    return int(m.group(2)), m.group(3) == "true", m.group(4), m.group(5)


def test_hub_radio(tmp):
    res, out = run("hub_radio.js", tmp)
    orvtest_lines = [
        "id null",
        "Runtime Error Hub::addOutput() configure input first.",
        "input true",
        "id SimRadio:HUB1 true",
        "ports 36 36 true",
        "start true",
        "stop true",
        "available true",
    ]
    for l in orvtest_lines:
        check(out.has(l), "hub_radio: line %r" % l, res)
    check(out.has("out1 hub true"), "hub_radio: second Hub object on the same hub", res)
    check(out.has("out1 Runtime Error Hub::setInput() already has input configured"),
          "hub_radio: setInput on a shared hub", res)
    a = parse_consumer(consumer_lines(out, "out1"))
    b = parse_consumer(consumer_lines(out, "out2"))
    check(a is not None and b is not None, "hub_radio: both consumers report", res)
    if a and b:
        check(a[0] == 8 and b[0] == 8, "hub_radio: eight blocks each", res)
        check(not a[1] and not b[1], "hub_radio: no gap, no duplicate", res)
        check(a[3] == b[3], "hub_radio: the same blocks in each task", res)
        check(a[2] == "2000000", "hub_radio: blocks at the device's rate", res)
    log = open(os.path.join(tmp, "hub1.log")).read()
    check(log.split("\n").count("activateStream RX") == 1 and "deactivateStream RX" in log,
          "hub_radio: one stream, ended by the hub's stop", res)


def test_queue_rx(tmp):
    res, out = run("queue_rx.js", tmp)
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
        check(out.has(l), "queue_rx: line %r" % l, res)
    log = open(os.path.join(tmp, "qrx1.log")).read()
    check("setSampleRate RX 0 250000" in log and "setFrequency RX 0 433920000" in log
          and "setFrequency RX 0 145800000" in log, "queue_rx: settings reach the device", res)


def test_hub_queue(tmp):
    k = np.arange(80000)
    iq = np.empty(2 * k.size, dtype="<f4")
    iq[0::2] = k % 32768
    iq[1::2] = k // 32768
    iq.tofile(os.path.join(tmp, "counter.cf32"))
    res, out = run("hub_queue.js", tmp)
    for l in ["input true", "id 36", "control true", "feed true", "writer true", "input false null",
              "unknown null false"]:
        check(out.has(l), "hub_queue: line %r" % l, res)
    for name in ("fo1", "fo2"):
        c = parse_consumer(consumer_lines(out, name))
        check(c is not None and c[0] == 8 and not c[1] and c[2] == "250000",
              "hub_queue: %s gets the whole file" % name, res)


def test_hub_full(tmp):
    res, out = run("hub_full.js", tmp)
    c = parse_consumer(consumer_lines(out, "reader"))
    check(c is not None and c[0] == 14 and not c[1], "hub_full: the reader goes on without gap", res)
    check("void hub_dispatch_data_thread(StreamHubParams*)() outQueue <<sleeper>> full\n" in res.err,
          "hub_full: the full queue is reported", res)


def test_hub_full_of_a_task(tmp):
    # The outputs of a hub that a task of its own wires up carry the task's name.
    res, out = run("hub_full_task.js", tmp)
    c = parse_consumer(consumer_lines(out, "reader2"))
    check(c is not None and c[0] == 14 and not c[1], "hub_full_task: the reader goes on without gap", res)
    check("void hub_dispatch_data_thread(StreamHubParams*)() outQueue <<Samples:hubowner>> full\n" in res.err,
          "hub_full_task: the full queue is reported under its owner's name", res)
    check("<<sleeper2>>" not in res.err, "hub_full_task: the queue's own name is not used", res)


def main():
    for test in (test_hub_radio, test_queue_rx, test_hub_queue, test_hub_full, test_hub_full_of_a_task):
        with tempfile.TemporaryDirectory() as tmp:
            for f in os.listdir(HERE):
                if f.endswith(".js"):
                    shutil.copy(os.path.join(HERE, f), tmp)
            test(tmp)
    if FAILURES:
        sys.exit("%d failure(s)" % len(FAILURES))
    print("ok")


if __name__ == "__main__":
    main()
