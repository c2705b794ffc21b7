#!/usr/bin/python3
"""A load that fails says why: IQData.loadFromFile and a queue's ReadFromFile
answer false and print one line on standard error that names the file and
the reason, for each damaged or missing file of the table. And the refusal
to append to a WAV file ends its line, so the next message starts its own."""
import os
import re
import struct
import tempfile

import orvtest


def wav(channels=2, rate=8000, bits=16, data=b"\0" * 400):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


# file name, contents (None: missing), the reason the line must give.
CASES = [
    ("missing.wav", None, "No such file or directory"),
    ("missing.cf32", None, "No such file or directory"),
    ("cut.wav", wav()[:30], "cut short at 30 bytes"),
    ("nochan.wav", wav(channels=0), "0 channels"),
    ("zerohz.wav", wav(rate=0), "0 Hz"),
    ("wide.wav", wav(bits=64), "64 bits"),
    ("empty.wav", b"", "empty"),
    ("empty.cf32", b"", "empty"),
    ("seven.cf32", b"1234567", "7 bytes"),
    ("empty.cs16", b"", "empty"),
    ("mono.wav", wav(channels=1), "only one channel"),
]
# The block file is read by IQData.loadFromFile only.
LOAD_ONLY = [
    ("missing.iq", None, "No such file or directory"),
    ("empty.iq", b"", "empty"),
    ("cut.iq", b"\0" * 30, "cut short"),
]

SCRIPT = r"""
var names = %s, queueNames = %s;
for (var i = 0; i < names.length; i++) {
    print("load " + names[i] + " " + new IQData("x").loadFromFile(names[i]));
}
for (var i = 0; i < queueNames.length; i++) {
    print("queue " + queueNames[i] + " " + Queues.create("q" + i).ReadFromFile(queueNames[i]));
}
var d = new IQData("w");
d.setLength(4);
d.setSampleRate(8000);
print("appendwav " + d.saveToFile("a.wav", 1));
for (var i = 0; i < 5; i++) d.saveToFile("a.wav", 1);
print("saveafter " + d.saveToFile("nofolder/x.cf32"));
"""


def main():
    with tempfile.TemporaryDirectory(prefix="orv-loadfail-") as tmp:
        for name, data, _ in CASES + LOAD_ONLY:
            if data is not None:
                with open(os.path.join(tmp, name), "wb") as f:
                    f.write(data)
        loads = [c[0] for c in CASES + LOAD_ONLY]
        queues = [c[0] for c in CASES]
        r = orvtest.run_files(tmp, {"boot.js": SCRIPT % (repr(loads), repr(queues))}, "loads that fail")
        check = orvtest.Checks()
        lines = r.err.splitlines()
        calls = [("load", c) for c in CASES + LOAD_ONLY] + [("queue", c) for c in CASES]
        for what, (fname, _, reason) in calls:
            answer = r.value("%s %s" % (what, fname))
            check(answer == "false", "%s of %s answered %s" % (what, fname, answer), r)
            # IQData.loadFromFile names the file as given, the queue as resolved
            # (in the script's folder).
            name = (r"(?<![/\w])" if what == "load" else "/") + re.escape(fname) + r"(?![\w.])"
            said = [l for l in lines if re.search(name, l)]
            check(len(said) == 1 and reason in said[0],
                  "%s of %s: one line naming the file and %r, got %s" % (what, fname, reason, said), r)
        tail = r.err
        check(r.value("appendwav") == "true", "saving a WAV with append set answered %s" % r.value("appendwav"), r)
        check(re.search(r"^Append mode not supported in \.WAV files\. File \[a\.wav\] truncated$", tail, re.M),
              "the WAV append refusal has a line of its own: %r" % tail[-400:], r)
        # A loop of appends to one WAV tells it once, then how many more.
        check(len(re.findall(r"^Append mode not supported.*truncated$", tail, re.M)) == 1
              and re.search(r"^Append mode not supported in \.WAV files\. File \[a\.wav\] truncated 5 more times$",
                            tail, re.M),
              "six WAV appends: the notice once, then its count: %r" % tail[-600:], r)
        check(re.search(r"^Saving nofolder/x\.cf32 failed: No such file or directory$", tail, re.M),
              "the next message starts its own line: %r" % tail[-400:], r)
        check.done(r)
    print("ok")


if __name__ == "__main__":
    main()
