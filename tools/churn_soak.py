#!/usr/bin/python3
"""Churn soak: one radio streams at 2.4 Msps through a Hub to a steady
consumer while tasks come and go around it, for a while (10 minutes by
default); once an interval (60 s by default) the program's memory and
threads are taken at a quiet moment and printed as a table row.

    tools/churn_soak.py [--program build/orvantis] [--duration 10m]
                        [--interval 60s] [--warmup 60s] [--rss-limit 4096]
                        [--rss-slope 30] [--no-mqtt] [--keep]

The scripts of tools/soak/ run in a new work folder: conductor.js (the boot
task) starts steady.js and keeps port tasks, queue hubs, mailbox peers and
killed victims coming (see its head comment). The test radio is
tests/simradio of the program's build folder (counter signal,
pace=realtime, 2.4 Msps). The mailbox peers are bridged to a mosquitto
broker on a free loopback port when mosquitto is installed (else, or with
--no-mqtt, they use local mailboxes).

Each row is taken at a quiet moment: the conductor stops starting tasks,
kills the churn tasks and says when none is left; only the conductor and
the steady consumer run then, and the figures are read 6 s later. Columns:
  time       seconds since the start
  RSS        resident memory of the program (VmRSS), MiB
  peak       highest resident memory so far (VmHWM), MiB
  threads    threads of the program
  blocks     blocks the steady consumer received
  lost       blocks it missed (gaps in the radio's counter signal)
  Msps       samples per second it received during the interval
  ports hubs peers kills   churn during the interval: port tasks started,
             queue hubs made, peers started, tasks killed inside DSP,
             SQLite and capture calls
  kill ms    the longest time from a kill to the victim's end in the interval
  left       churn tasks that were still there at the quiet moment

Done when RSS grows by at most --rss-slope MiB per hour (30 by default) over
the rows from the end of the first minute (--warmup) on (the slope of a
least-squares line through them, printed; at least three rows are needed),
threads stay within 10 % of their count at the end of that minute, and the
steady consumer loses nothing (no gap, no end of its stream, no silence of
5 s). Exit status 0 then, 1 otherwise (the reasons are printed), 2 when the
soak cannot run.

On every exit, also on Ctrl-C, the program and the broker are ended and the
work folder is removed (--keep keeps it, with the program's logs). Nothing is built here:
the program must be built (tools/build.sh).
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOAK_SCRIPTS = os.path.join(ROOT, "tools", "soak")
RADIO_QUERY = "driver=simradio,hw_serial=SOAK1,pace=realtime"
RADIO_RATE = 2400000  # set by steady.js
TOLERANCE = 0.10         # threads after the warm-up, against its end
# What RSS may grow by after the warm-up, in MiB per hour. An hour of the
# soak's churn ends some 17,000 tasks (their heaps start at 140 KiB) and
# makes some 8,000 queue hubs: a heap, a queue or a hub's threads kept from
# each of them grows RSS by hundreds of MiB an hour or more. What does grow
# by design is the ended hubs' records (some 600 bytes each, hubs are kept
# for good): about 5 MiB an hour; a 10-minute run measured a slope of
# +10 MiB/h from them and the noise of freed pages.
RSS_SLOPE_MIB_PER_HOUR = 30.0
SILENCE_S = 5.0          # the steady consumer reports once a second
QUIET_ACK_S = 45.0       # the conductor gives up waiting for a quiet moment after 30 s
# Once quiet, the figures are taken after the time a freed sample buffer may
# wait for reuse (5 s), so that the buffers of the tasks just killed are not
# counted in one row and gone in the next.
QUIET_SETTLE_S = 6.0
LOG_CAP = 64 << 20       # bytes of each log file; further lines are only counted


def duration(text):
    """Seconds of a text such as 600, 90s, 10m or 1h."""
    m = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*([smh]?)\s*", text)
    if not m:
        raise argparse.ArgumentTypeError("not a duration: %r (e.g. 600, 90s, 10m)" % text)
    return float(m.group(1)) * {"": 1, "s": 1, "m": 60, "h": 3600}[m.group(2)]


def die_with_parent():
    """In a child before exec: killed when the soak itself dies."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG
    except Exception:
        pass


def rss_slope(rows):
    """MiB per hour: the slope of the least-squares line through the rows'
    RSS over their time."""
    n = len(rows)
    mt = sum(r["t"] for r in rows) / n
    mr = sum(r["rss"] for r in rows) / n
    var = sum((r["t"] - mt) ** 2 for r in rows)
    if var == 0:
        return 0.0
    return sum((r["t"] - mt) * (r["rss"] - mr) for r in rows) / var * 3600


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid):
    """VmRSS and VmHWM in KiB and the thread count of a process, or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            text = f.read()
    except OSError:
        return None
    got = {}
    for key in ("VmRSS", "VmHWM", "Threads"):
        m = re.search(r"^%s:\s+(\d+)" % key, text, re.M)
        got[key] = int(m.group(1)) if m else 0
    return got


class Output:
    """Reads one stream of the program: every line is counted by kind and
    written to a log file (up to LOG_CAP bytes)."""

    def __init__(self, stream, log_path, state, on_line):
        self.stream, self.state, self.on_line = stream, state, on_line
        self.log = open(log_path, "wb")
        self.logged = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for raw in iter(self.stream.readline, b""):
            if self.logged < LOG_CAP:
                self.log.write(raw)
                self.logged += len(raw)
                if self.logged >= LOG_CAP:
                    self.log.write(b"[the soak logs no more of this stream]\n")
            self.on_line(raw.decode("utf-8", "replace").rstrip("\n"))
        self.log.flush()

    def close(self):
        self.thread.join(5)
        self.log.close()


class State:
    """What the program said, updated by the reader threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.steady = None          # the last "steady ..." report: dict
        self.steady_at = None       # monotonic time of that report
        self.fatal = []             # "soak: fatal ..." lines
        self.notes = []             # other "soak: ..." lines (the last ones)
        # The hub prints one "full" line per fill of a port's queue (when it
        # becomes full, again only after it took a block): fills, not blocks.
        self.steady_full = 0        # hub full lines (fills) of the steady queue
        self.other_full = 0         # hub full lines (fills) of other queues
        self.radio_full = 0         # the device loop found the hub's input full
        self.sanitizer = 0          # sanitizer reports

    def on_out(self, line):
        m = re.match(r"\(\w+:\d+\)> (.*)$", line)
        with self.lock:
            if m and m.group(1).startswith("steady "):
                self.steady = dict(kv.split("=", 1) for kv in m.group(1).split()[1:] if "=" in kv)
                self.steady_at = time.monotonic()
            elif m and m.group(1).startswith("soak: fatal"):
                self.fatal.append(m.group(1))
            elif m and m.group(1).startswith("soak: "):
                self.notes = (self.notes + [m.group(1)])[-20:]
            elif "warning outqueue" in line and "is full" in line:
                self.radio_full += 1

    def on_err(self, line):
        with self.lock:
            if "outQueue <<Samples:steady>> full" in line:
                self.steady_full += 1
            elif "outQueue" in line and "full" in line:
                self.other_full += 1
            elif re.search(r"ERROR: \w*Sanitizer|WARNING: ThreadSanitizer|runtime error:", line):
                self.sanitizer += 1

    def snapshot(self):
        with self.lock:
            return dict(steady=dict(self.steady or {}), steady_at=self.steady_at, fatal=list(self.fatal),
                        notes=list(self.notes), steady_full=self.steady_full, other_full=self.other_full,
                        radio_full=self.radio_full, sanitizer=self.sanitizer)


class Broker:
    def __init__(self, workdir):
        self.port = free_port()
        conf = os.path.join(workdir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % self.port)
        self.log = open(os.path.join(workdir, "mosquitto.log"), "wb")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stdout=self.log, stderr=self.log,
                                     stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
        end = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > end:
                    stop_process(self.proc, 5)
                    self.log.close()
                    raise RuntimeError("mosquitto did not start on 127.0.0.1:%d" % self.port)
                time.sleep(0.05)


def stop_process(proc, grace):
    """Ends a child we started: SIGTERM, then SIGKILL after `grace` seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


class Soak:
    def __init__(self, args):
        self.args = args
        self.workdir = None
        self.broker = None
        self.proc = None
        self.outputs = []
        self.state = State()
        self.rows = []

    # --- setup and teardown

    def setup(self):
        program = os.path.abspath(self.args.program)
        if not os.access(program, os.X_OK):
            raise SetupError("no program at %s: build it first (tools/build.sh normal)" % program)
        plugin_dir = os.path.join(os.path.dirname(program), "tests", "simradio")
        if not os.path.isdir(plugin_dir) or not any(f.startswith("libsimradio") for f in os.listdir(plugin_dir)):
            raise SetupError("no test radio module in %s (the build's tests/simradio)" % plugin_dir)
        self.program = program
        self.workdir = tempfile.mkdtemp(prefix="orv-churn-soak-")
        for f in os.listdir(SOAK_SCRIPTS):
            if f.endswith(".js"):
                shutil.copy(os.path.join(SOAK_SCRIPTS, f), self.workdir)
        soapy_root = os.path.join(self.workdir, "empty-soapy-root")
        os.mkdir(soapy_root)
        self.env = dict(os.environ, SOAPY_SDR_PLUGIN_PATH=plugin_dir, SOAPY_SDR_ROOT=soapy_root)

        broker_port = 0
        if not self.args.no_mqtt and shutil.which("mosquitto"):
            self.broker = Broker(self.workdir)
            broker_port = self.broker.port
        self.mailboxes = ("bridged to mosquitto on 127.0.0.1:%d" % broker_port) if broker_port else \
            "local (%s)" % ("--no-mqtt" if self.args.no_mqtt else "mosquitto not installed")
        write_atomic(os.path.join(self.workdir, "soak.settings"),
                     '{"query": "%s", "brokerPort": %d}\n' % (RADIO_QUERY, broker_port))
        write_atomic(os.path.join(self.workdir, "soak.control"), "run\n")

    def start_program(self):
        self.proc = subprocess.Popen([self.program, "-f", "conductor.js"], cwd=self.workdir, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=die_with_parent)
        self.outputs = [Output(self.proc.stdout, os.path.join(self.workdir, "stdout.log"), self.state,
                               self.state.on_out),
                        Output(self.proc.stderr, os.path.join(self.workdir, "stderr.log"), self.state,
                               self.state.on_err)]

    def cleanup(self):
        if self.proc is not None and self.proc.poll() is None:
            # Asked to stop first; a program that does not end in time is killed.
            try:
                write_atomic(os.path.join(self.workdir, "soak.control"), "stop\n")
                self.proc.wait(15)
            except (subprocess.TimeoutExpired, OSError):
                pass
            stop_process(self.proc, 5)
        for o in self.outputs:
            o.close()
        if self.broker:
            stop_process(self.broker.proc, 5)
            self.broker.log.close()
        if self.workdir:
            if self.args.keep:
                print("work folder kept: %s" % self.workdir)
            else:
                shutil.rmtree(self.workdir, ignore_errors=True)

    # --- the run

    def control(self, text):
        write_atomic(os.path.join(self.workdir, "soak.control"), text + "\n")

    def read_ack(self, seq):
        try:
            with open(os.path.join(self.workdir, "soak.ack")) as f:
                text = f.read()
        except OSError:
            return None
        words = text.split()
        if len(words) < 2 or words[0] != str(seq) or words[-1] != "end":
            return None
        return dict(w.split("=", 1) for w in words[1:-1])

    def watch(self):
        """Ends the run when the program is gone, gave up or passed the RSS
        limit; counts the silences of the steady consumer."""
        if self.proc.poll() is not None:
            raise Abort("the program ended early (exit status %d)" % self.proc.returncode)
        snap = self.state.snapshot()
        if snap["fatal"]:
            raise Abort(snap["fatal"][0])
        st = proc_status(self.proc.pid)
        if st and st["VmRSS"] > self.args.rss_limit * 1024:
            raise Abort("RSS passed the limit of %d MiB (%d MiB)" % (self.args.rss_limit, st["VmRSS"] // 1024))
        silent = snap["steady_at"] is not None and time.monotonic() - snap["steady_at"] > SILENCE_S
        if silent and not self.in_silence:
            self.silences += 1
        self.in_silence = silent

    def wait_until(self, deadline):
        """Watches the program until the monotonic time `deadline`."""
        while time.monotonic() < deadline:
            self.watch()
            time.sleep(min(0.5, max(0.0, deadline - time.monotonic())))

    def settled_status(self):
        """/proc figures once the thread count holds for 100 ms (threads of
        tasks that just ended may still be on their way out)."""
        last = proc_status(self.proc.pid)
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            time.sleep(0.1)
            now = proc_status(self.proc.pid)
            if now is None or last is None or now["Threads"] == last["Threads"]:
                return now
            last = now
        return last

    def sample(self, seq):
        self.control("quiet %d" % seq)
        end = time.monotonic() + QUIET_ACK_S
        ack = None
        while ack is None and time.monotonic() < end:
            self.watch()
            time.sleep(0.05)
            ack = self.read_ack(seq)
        self.wait_until(time.monotonic() + QUIET_SETTLE_S)
        st = self.settled_status()
        snap = self.state.snapshot()
        t = time.monotonic() - self.t0
        self.control("run")
        if st is None:
            raise Abort("the program is gone")
        steady = snap["steady"]
        ack = ack or {}
        prev = self.rows[-1] if self.rows else None

        def delta(key):
            now = int(ack.get(key, 0))
            return now - (int(prev["ack"].get(key, 0)) if prev else 0)

        # The rate between two reports of the steady consumer (the first
        # one, once its stream ran, for the first row).
        samples = int(steady.get("samples", 0))
        base_samples, base_at = (prev["samples"], prev["steady_at"]) if prev else self.first_report
        span = (snap["steady_at"] or 0) - base_at
        rate = (samples - base_samples) / span / 1e6 if span > 0 else 0.0
        row = dict(t=t, rss=st["VmRSS"] / 1024.0, peak=st["VmHWM"] / 1024.0, threads=st["Threads"],
                   blocks=int(steady.get("blocks", 0)), lost=int(steady.get("lost", 0)),
                   ends=int(steady.get("ends", 0)), bad=int(steady.get("bad", 0)), samples=samples,
                   steady_at=snap["steady_at"] or 0, rate=rate, ack=ack, quiet=bool(ack),
                   ports=delta("ports"), hubs=delta("hubs"), peers=delta("peerstarts"),
                   kills=delta("dspkills") + delta("sqlitekills") + delta("capturekills"),
                   killms=int(ack.get("maxkillms", 0)), left=ack.get("left", "?"))
        self.rows.append(row)
        print(self.format_row(row), flush=True)

    HEADER = ("  time    RSS   peak threads  blocks  lost  Msps  ports  hubs peers kills kill ms left")
    UNITS = ("     s    MiB    MiB")

    @staticmethod
    def format_row(r):
        left = r["left"] if r["quiet"] else "%s (no quiet moment)" % r["left"]
        return "%6.0f %6.1f %6.1f %7d %7d %5d %5.2f %6d %5d %5d %5d %7d %4s" % (
            r["t"], r["rss"], r["peak"], r["threads"], r["blocks"], r["lost"], r["rate"], r["ports"],
            r["hubs"], r["peers"], r["kills"], r["killms"], left)

    def run(self):
        a = self.args
        self.silences = 0
        self.in_silence = False
        self.start_program()
        print("churn soak: %s (pid %d), %.0f s, a row every %.0f s; work folder %s"
              % (self.program, self.proc.pid, a.duration, a.interval, self.workdir))
        print("radio: %s at %.1f Msps; mailbox peers: %s" % (RADIO_QUERY, RADIO_RATE / 1e6, self.mailboxes))
        t0 = self.t0 = time.monotonic()
        # The steady consumer reports once its stream runs.
        while self.state.snapshot()["steady_at"] is None:
            if time.monotonic() - t0 > 30:
                raise Abort("the steady consumer reported nothing within 30 s")
            self.wait_until(time.monotonic() + 0.2)
        first = self.state.snapshot()
        self.first_report = (int(first["steady"].get("samples", 0)), first["steady_at"])
        print(self.HEADER)
        print(self.UNITS, flush=True)
        seq = 0
        while True:
            seq += 1
            # Rows on the interval's beat, with at least half an interval of
            # churn after a quiet moment that took long.
            due = max(t0 + min(seq * a.interval, a.duration), time.monotonic() + a.interval / 2)
            self.wait_until(due)
            self.sample(seq)
            if seq * a.interval >= a.duration:
                break

    # --- the verdict

    def judge(self, aborted):
        a = self.args
        fails = []
        if aborted:
            fails.append(aborted)
        snap = self.state.snapshot()
        steady = snap["steady"]
        lost = int(steady.get("lost", 0))
        if lost:
            fails.append("the steady consumer lost %d blocks (%s samples in %s gaps)"
                         % (lost, steady.get("lostsamples"), steady.get("gaps")))
        if int(steady.get("ends", 0)):
            fails.append("the steady consumer's stream ended %s times" % steady.get("ends"))
        if steady.get("rate") and int(steady["rate"]) != RADIO_RATE:
            fails.append("the stream runs at %s samples/s, not %d" % (steady["rate"], RADIO_RATE))
        if int(steady.get("bad", 0)):
            fails.append("%s blocks of the steady consumer do not hold the counter signal" % steady.get("bad"))
        if self.silences:
            fails.append("the steady consumer got no block for more than %.0f s (%d times)"
                         % (SILENCE_S, self.silences))
        if snap["steady_full"] and not lost:
            fails.append("the steady consumer's queue filled %d times (hub full lines)" % snap["steady_full"])
        if snap["sanitizer"]:
            fails.append("%d sanitizer reports (see stderr.log)" % snap["sanitizer"])
        ref = next((r for r in self.rows if r["t"] >= a.warmup - 1), None)
        judged = [r for r in self.rows if ref is not None and r["t"] >= ref["t"]]
        if len(judged) < 3:
            fails.append("fewer than three rows from %.0f s on to judge (run longer than --warmup)" % a.warmup)
        else:
            slope = rss_slope(judged)
            print("RSS: %.1f MiB at %.0f s, %.1f .. %.1f MiB from then on; slope %+.1f MiB/h over %d rows "
                  "(at most %.0f)" % (ref["rss"], ref["t"], min(r["rss"] for r in judged),
                                      max(r["rss"] for r in judged), slope, len(judged), a.rss_slope))
            if slope > a.rss_slope:
                fails.append("RSS grows by %.1f MiB/h from %.0f s on (at most %.0f)" % (slope, ref["t"], a.rss_slope))
            later = judged[1:]
            worst = max(later, key=lambda r: abs(r["threads"] - ref["threads"]))
            change = (worst["threads"] - ref["threads"]) / ref["threads"] if ref["threads"] else 0.0
            print("threads: %d at %.0f s, %d .. %d after it (at most %+.1f %%)"
                  % (ref["threads"], ref["t"], min(r["threads"] for r in later), max(r["threads"] for r in later),
                     100 * change))
            if abs(change) > TOLERANCE:
                fails.append("threads moved by %+.1f %% after the first minute (%d at %.0f s, %d at %.0f s)"
                             % (100 * change, ref["threads"], ref["t"], worst["threads"], worst["t"]))
        not_quiet = [r for r in self.rows if not r["quiet"] or r["left"] != "0"]
        print("steady consumer: %s blocks, %s lost; hub full lines (fills) of its queue: %d, of other queues: %d; "
              "radio input full: %d" % (steady.get("blocks", 0), lost, snap["steady_full"], snap["other_full"],
                                        snap["radio_full"]))
        last_ack = self.rows[-1]["ack"] if self.rows else {}
        if last_ack:
            print("churn in all: %s port tasks (%s killed), %s queue hubs, %s peer starts (%s pings, %s echoes), "
                  "kills inside DSP %s, SQLite %s, capture %s (%s ended by themselves); kills over 1 s: %s"
                  % tuple(last_ack.get(k, "?") for k in ("ports", "portkills", "hubs", "peerstarts", "pings",
                                                          "echoes", "dspkills", "sqlitekills", "capturekills",
                                                          "victimsdone", "slowkills")))
        if not_quiet:
            print("note: %d rows were taken with churn tasks still there (a kill that did not end its task)"
                  % len(not_quiet))
        for n in snap["notes"]:
            print("note: " + n)
        if fails:
            print("FAIL:")
            for f in fails:
                print("  - " + f)
            return 1
        print("PASS: RSS grows by at most %.0f MiB/h and threads stay within 10 %% after the first %.0f s, "
              "the steady consumer lost nothing" % (a.rss_slope, a.warmup))
        return 0


class SetupError(Exception):
    pass


class Abort(Exception):
    pass


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", default=os.path.join(ROOT, "build", "orvantis"),
                   help="the built program (default: build/orvantis)")
    p.add_argument("--duration", type=duration, default=600.0, help="how long (default 10m)")
    p.add_argument("--interval", type=duration, default=60.0, help="time between rows (default 60s)")
    p.add_argument("--warmup", type=duration, default=60.0,
                   help="the rows are compared with the one at the end of this time (default 60s)")
    p.add_argument("--rss-limit", type=int, default=4096,
                   help="MiB of RSS at which the run is stopped as failed (default 4096)")
    p.add_argument("--rss-slope", type=float, default=RSS_SLOPE_MIB_PER_HOUR,
                   help="MiB per hour that RSS may grow by after --warmup (default %.0f)" % RSS_SLOPE_MIB_PER_HOUR)
    p.add_argument("--no-mqtt", action="store_true", help="local mailboxes even when mosquitto is there")
    p.add_argument("--keep", action="store_true", help="keep the work folder with the logs")
    args = p.parse_args()
    if args.interval <= 0 or args.duration <= 0:
        p.error("--duration and --interval must be above 0")

    soak = Soak(args)

    def on_signal(signum, frame):
        raise KeyboardInterrupt()

    # Also when started with SIGINT ignored (a background job of a script).
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    status = 2
    try:
        try:
            soak.setup()
        except (SetupError, RuntimeError) as e:
            print("churn soak cannot run: %s" % e)
            return 2
        aborted = None
        try:
            soak.run()
        except Abort as e:
            aborted = str(e)
            print("stopped: %s" % aborted)
        status = soak.judge(aborted)
    except KeyboardInterrupt:
        print("\ninterrupted")
        status = 1
    finally:
        # Ctrl-C again during the clean-up must not leave anything behind.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        soak.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())
