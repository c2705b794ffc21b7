"""The GPS receiver attached with -g/-b: System.GPSAvail, System.GPSInfos and
the fix stamped into captures, fed with NMEA over a pty pair (raw) and over a
pty left in cooked mode; wrong speeds and devices."""
import os
import pty
import threading
import time

import orvtest
from serialpeer import PtyPair, nmea

# Waits (bounded) until both sentences have been read (the fix's position
# comes with GGA, speed and course with RMC, a read apart), then prints the
# fix and the position stamped into a capture of the test radio.
SCRIPT = r"""
var t = timestamp(), g = System.GPSInfos();
while (!(g.fix && g.latitude_N > 1 && g.speed_kmh > 1) && timestamp() - t < 15000) { sleep(20); g = System.GPSInfos(); }
print("avail=" + System.GPSAvail());
print("fix=" + g.fix + " lat=" + g.latitude_N.toFixed(6) + " lon=" + g.longitude_E.toFixed(6) +
      " alt=" + g.altitude_m + " speed=" + g.speed_kmh.toFixed(4) + " course=" + g.travel_angle_north);
var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=G1"});
var b = r.Capture(1000);
var p = b.getGPS();
print("block fix=" + p.gps_fix + " lat=" + p.latitude_N.toFixed(6) + " lon=" + p.longitude_E.toFixed(6) + " alt=" + p.altitude);
"""

SENTENCES = [
    nmea("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
    nmea("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
    b"$GPGGA,123519,0000.000,N,00000.000,E,1,08,0.9,1.0,M,46.9,M,,*00\r\n",  # bad checksum: dropped
    b"garbage without a line end " * 20,
]


def feeder(write, stop):
    # The receiver repeats its sentences, as real ones do once a second.
    while not stop.is_set():
        for s in SENTENCES:
            write(s)
        stop.wait(0.05)


def run_with_feed(tmp, write, args):
    stop = threading.Event()
    th = threading.Thread(target=feeder, args=(write, stop), daemon=True)
    th.start()
    try:
        return orvtest.run_bounded(args, "gps fix", cwd=tmp, deadline=60)
    finally:
        stop.set()
        th.join(5)


EXPECTED = ["avail=true",
            "fix=true lat=48.117300 lon=11.516667 alt=545.4 speed=41.4848 course=84.4",
            "block fix=true lat=48.117300 lon=11.516667 alt=545.4"]


def check_fix(tmp, device, write):
    orvtest.write_files(tmp, {"g.js": SCRIPT})
    r = run_with_feed(tmp, write, ["-g", device, "-b", "4800", "-f", "g.js"])
    c = orvtest.Checks()
    c(r.status == 0, "exit status %d" % r.status, r)
    c(r.lines("boot:0") == EXPECTED, "fix seen by the script: %s" % r.lines("boot:0"), r)
    c.done(r)


def raw_pty_pair(tmp):
    with PtyPair(tmp) as pair:
        check_fix(tmp, pair.device, pair.write)


def cooked_pty(tmp):
    # The program opens the slave of a pty that keeps its cooked modes
    # (canonical lines, CR turned into LF, echo).
    master, slave = pty.openpty()
    name = os.ttyname(slave)
    stop = threading.Event()

    def drain():  # what the cooked slave echoes
        while not stop.is_set():
            try:
                os.read(master, 4096)
            except OSError:
                return

    th = threading.Thread(target=drain, daemon=True)
    th.start()
    try:
        check_fix(tmp, name, lambda b: os.write(master, b))
    finally:
        stop.set()
        os.close(slave)
        os.close(master)


def refused(tmp):
    orvtest.write_files(tmp, {"a.js": 'print("avail=" + System.GPSAvail() + " infos=" + JSON.stringify(System.GPSInfos()));'})
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    cases = [
        (["-g", "/nonexistent/ttyGPS"],
         "GPSDevice::GPSDevice(const char*, speed_t) Error 2 from open: No such file or directory"),
        (["-g", "/dev/null", "-b", "1234"], "void VMSystem::attachGPSDevice(char*, int) GPS baudrate [1234] not supported, ignored."),
        # A FIFO opens at once (no writer needed) and is refused as no terminal.
        (["-g", fifo], "Error 25 from tcgetattr: Inappropriate ioctl for device"),
    ]
    c = orvtest.Checks()
    for args, message in cases:
        r = orvtest.run_bounded(args + ["-f", "a.js"], "gps %s" % args, cwd=tmp, deadline=30)
        c(r.status == 0, "%s: exit status %d" % (args, r.status), r)
        c(message in r.err, "%s: message %r" % (args, message), r)
        c(r.lines("boot:0") == ["avail=false infos={}"], "%s: %s" % (args, r.lines("boot:0")), r)
    c.done()


orvtest.run_cases([raw_pty_pair, cooked_pty, refused], prefix="orv-gps-")
