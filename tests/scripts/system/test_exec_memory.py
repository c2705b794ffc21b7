"""System.exec beside a large written buffer: starting the program leaves the
process's pages as they were, so that rewriting the buffer afterwards faults
no page again (a child made by copying the process write-protects every page
it shares, and each first write after it faults). Counted in the minor faults
of the process (/proc/PID/stat), which the program run by exec reads."""
import orvtest

# 128 buffers of 1 MiB: below the size from which sample buffers ask for huge
# pages, so that every 4 KiB page shows in the counts.
PIECES = 128
SAMPLES = 131072  # 8 bytes each
PAGES = PIECES * SAMPLES * 8 // 4096

SCRIPT = r"""
var pieces = [];
for (var i = 0; i < %(pieces)d; i++) {
    var d = new IQData();
    d.setLength(%(samples)d);
    d.setSampleRate(1000000);
    pieces.push(d);
}
// Writes every sample of every buffer.
function rewrite() { for (var i = 0; i < pieces.length; i++) pieces[i].freqShift(1000); }
// This process's /proc stat line, read by the program exec starts.
function stat() { return System.exec({command: "/bin/sh", args: ["-c", "cat /proc/$PPID/stat"]}).stdout.trim(); }
rewrite();
print("idle0 " + stat());
print("idle1 " + stat());
print("before " + stat());
rewrite();
print("after " + stat());
""" % {"pieces": PIECES, "samples": SAMPLES}


def minor_faults(stat_line):
    """Field 10 of a stat line (the name in parentheses may hold spaces)."""
    return int(stat_line[stat_line.rindex(")") + 2:].split()[7])


def rewrite_after_exec_faults_no_pages(tmp):
    r = orvtest.run_files(tmp, {"boot.js": SCRIPT}, "rewrite of a large buffer after exec", deadline=120)
    faults = {}
    for key in ("idle0", "idle1", "before", "after"):
        line = r.value(key)
        assert line, "no %s line\n%s" % (key, r.dump())
        faults[key] = minor_faults(line)
    # What an exec costs the process on its own, and what the rewrite after
    # one costs beyond that.
    idle = faults["idle1"] - faults["idle0"]
    rewrite = faults["after"] - faults["before"] - idle
    assert rewrite < PAGES // 10, ("the rewrite of %d written pages after an exec faulted %d times "
                                   "(an exec alone: %d)" % (PAGES, rewrite, idle))


if __name__ == "__main__":
    orvtest.run_cases([rewrite_after_exec_faults_no_pages], prefix="orv-exec-memory-")
