"""The IO example runs as shipped (only its folder is moved into a
temporary one) and leaves the log and the database it reports; the sqlite3
tool reads the table back."""
import os
import subprocess
import tempfile

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "io", "boot.js")


def main():
    with open(EXAMPLE) as f:
        text = f.read()
    assert 'var DIR = "/tmp";' in text
    with tempfile.TemporaryDirectory(prefix="orv-io-example-") as tmp:
        r = orvtest.run_files(tmp, {"boot.js": text.replace('var DIR = "/tmp";', "var DIR = %r;" % tmp)},
                              "the IO example")
        log = os.path.join(tmp, "orvantis-io-example.txt")
        db = os.path.join(tmp, "orvantis-io-example.db")
        orvtest.expect_lines("\n".join([
            "Log written: 12 bytes",
            "Log size: 68 bytes",
            "Log contents:",
            "  Station log",
            "  14.074 MHz FT8 DL1ABC -12 dB",
            "  7.074 MHz FT8 OE3XYZ -3 dB",
            "Spots by frequency:",
            "  OE3XYZ on 7.074 MHz, SNR -3 dB",
            "  G4AAA on 10.136 MHz, SNR unknown",
            "  DL1ABC on 14.074 MHz, SNR -12 dB",
            "Strongest: OE3XYZ",
            "Expected error: no such table: nosuchtable",
            "Files: %s %s" % (log, db),
        ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "example output")
        with open(log) as f:
            assert f.read() == "Station log\n14.074 MHz FT8 DL1ABC -12 dB\n7.074 MHz FT8 OE3XYZ -3 dB\n"
        rows = subprocess.run(["sqlite3", db, "SELECT call, snr FROM spots ORDER BY call"], check=True,
                              capture_output=True, text=True, timeout=30).stdout
        assert rows == "DL1ABC|-12\nG4AAA|\nOE3XYZ|-3\n", rows
        # A second run starts afresh.
        r2 = orvtest.run_files(tmp, {}, "the IO example again")
        assert r2.lines("boot:0") == r.lines("boot:0"), r2.dump()
    print("example checks passed")


main()
