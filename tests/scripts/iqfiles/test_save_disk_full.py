#!/usr/bin/python3
"""Saves and writes that a full disk (a small tmpfs of its own) refuses: each
answers its failure value, says why in one line, and leaves the file as it
was, byte for byte, with nothing else left on the disk; an append that comes
once there is room again lands right behind the former end. For
IQData.saveToFile/appendToFile (CF32, WAV), FloatData.saveToFile and the IO
module's fwrite, fwritestr, fappend and fappendstr."""
import os
import struct
import tempfile
import wave

import numpy as np

import orvtest

ROOM = 200 * 1024         # bytes left on the disk before the refused call
BIG = 200000              # samples of the refused saves: 1.6 MB as CF32, 800 kB as 16-bit WAV

HELPERS = r"""
function iq(n, v) {
    var d = new IQData("b");
    d.setLength(n);
    d.setSampleRate(48000);
    var s = new Float32Array(2 * n);
    for (var i = 0; i < s.length; i += 2) { s[i] = v; s[i + 1] = -v; }
    d.setSamples(0, s);
    return d;
}
function real(n, v) {
    var d = new FloatData("r");
    d.setLength(n);
    d.setSampleRate(48000);
    var s = new Float32Array(n);
    for (var i = 0; i < n; i++) s[i] = v;
    d.setSamples(0, s);
    return d;
}
var big = "0123456789abcdef";
while (big.length < 1600000) big += big;
"""


def cf32(n, v):
    return np.full(n, complex(v, -v), dtype=np.complex64).tobytes()


def wav(n, channels):
    path = tempfile.mktemp(suffix=".wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(struct.pack("<h", 1000) * (n * channels))
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


# name, file, its former contents, the refused call, what it answers, a call
# once there is room again, its answer, what it appends.
CASES = [
    ("IQData.appendToFile cf32", "f.cf32", cf32(10000, 1), 'iq(%d, 0.5).appendToFile("mnt/f.cf32")' % BIG, "false",
     'iq(100, 0.25).appendToFile("mnt/f.cf32")', "true", cf32(100, 0.25)),
    ("IQData.saveToFile cf32 with append", "f.cf32", cf32(10000, 1), 'iq(%d, 0.5).saveToFile("mnt/f.cf32", 1)' % BIG,
     "false", None, None, None),
    ("IQData.saveToFile cf32", "f.cf32", cf32(10000, 1), 'iq(%d, 0.5).saveToFile("mnt/f.cf32")' % BIG, "false",
     None, None, None),
    ("IQData.saveToFile wav", "f.wav", wav(10000, 2), 'iq(%d, 0.5).saveToFile("mnt/f.wav")' % BIG, "false",
     None, None, None),
    ("IQData.appendToFile wav", "f.wav", wav(10000, 2), 'iq(%d, 0.5).appendToFile("mnt/f.wav")' % BIG, "false",
     None, None, None),
    ("FloatData.saveToFile", "f.wav", wav(10000, 1), 'real(%d, 0.5).saveToFile("mnt/f.wav")' % (2 * BIG), "false",
     None, None, None),
    ("IO.fwrite", "f.txt", b"the former text\n", 'IO.fwrite("mnt/f.txt", big)', "0", None, None, None),
    ("IO.fwritestr", "f.txt", b"the former text\n", 'IO.fwritestr("mnt/f.txt", big)', "0", None, None, None),
    ("IO.fappend", "f.txt", b"the former text\n", 'IO.fappend("mnt/f.txt", big)', "-2",
     'IO.fappend("mnt/f.txt", "more")', "5", b"more\n"),
    ("IO.fappendstr", "f.txt", b"the former text\n", 'IO.fappendstr("mnt/f.txt", big)', "0",
     'IO.fappendstr("mnt/f.txt", "more")', "4", b"more"),
]


def fill(mnt):
    """Leaves ROOM bytes free on the disk."""
    st = os.statvfs(mnt)
    free = st.f_bavail * st.f_frsize
    with open(os.path.join(mnt, "filler"), "wb") as f:
        f.write(b"\0" * ((free - ROOM) // 4096 * 4096))
    st = os.statvfs(mnt)
    room = st.f_bavail * st.f_frsize
    assert ROOM - 8192 <= room <= ROOM + 8192, "room for %d bytes on the tmpfs" % room


def run_case(tmp, mnt, case, check):
    name, file, before, refused, answer, later, later_answer, appended = case
    for n in os.listdir(mnt):
        os.remove(os.path.join(mnt, n))
    target = os.path.join(mnt, file)
    with open(target, "wb") as f:
        f.write(before)
    fill(mnt)
    script = HELPERS + 'print("refused " + %s);\n' % refused
    if later:
        script += 'System.exec({command: "/bin/rm", args: ["-f", "mnt/filler"]});\n'
        script += 'print("later " + %s);\n' % later
    r = orvtest.run_files(tmp, {"boot.js": script}, name, deadline=120)
    check(r.value("refused") == answer, "%s answered %s, not %s" % (name, r.value("refused"), answer), r)
    # (A WAV append says first, on a line of its own, that it writes anew.)
    lines = [l for l in r.err.splitlines() if l.strip() and not l.startswith("Append mode not supported")]
    check(len(lines) == 1 and "No space left on device" in lines[0],
          "%s: not one line that tells why: %s" % (name, lines), r)
    with open(target, "rb") as f:
        after = f.read()
    want = before + (appended or b"")
    check(after == want, "%s: the file holds %d bytes, not its former %d%s"
          % (name, len(after), len(before), " and the later append" if later else ""), r)
    if later:
        check(r.value("later") == later_answer, "%s: the later call answered %s" % (name, r.value("later")), r)
    left = sorted(set(os.listdir(mnt)) - {file, "filler"})
    check(not left, "%s left files behind: %s" % (name, left), r)


def main():
    with tempfile.TemporaryDirectory(prefix="orv-save-full-") as tmp:
        with orvtest.small_disk(os.path.join(tmp, "mnt"), "2m") as mnt:
            check = orvtest.Checks()
            for case in CASES:
                run_case(tmp, mnt, case, check)
            check.done()
    print("ok")


if __name__ == "__main__":
    main()
