#!/usr/bin/python3
"""Under a limit of the address space (`ulimit -v 1048576`, as some hosts
set), 60 tasks that each build 20,000 objects and a tone of a million samples
want more than there is: what cannot be had (a task's thread, its heap's
blocks, the allocator's arenas and caches) fails the one task or call that
asked, with its error (or a block's call answers no block), and the process
and the other tasks go on. Two waves
of tasks (the second one reuses what the first left), in several runs: no run
dies of a signal or of the engine's fatal error, every task that started
either built its objects (its block made, or refused) or ended with its
error, and the boot task, which
catches the refusals of createTask, sees them all end.

The sanitizer builds cannot run under such a limit at all (their shadow
memory alone is terabytes of address space) and skip."""
import re
import resource
import subprocess

import orvtest

LIMIT = 1 << 30
RUNS = 4
WORKER = r"""
var a = [];
for (var i = 0; i < 20000; i++) a.push({i: i, t: "t" + i});
var n = 1000000;
var v = new Float32Array(2 * n);
for (var i = 0; i < n; i++) { v[2 * i] = Math.cos(0.01 * i); v[2 * i + 1] = Math.sin(0.01 * i); }
var d = new IQData("tone");
// A block that finds no room is refused: setLength answers the length 0.
var made = d.setLength(n) == n;
if (made) d.setSamples(0, v);
print("built " + a.length + " " + d.getLength() + " " + made);
"""
BOOT = r"""
for (var wave = 0; wave < 2; wave++) {
    var ids = [], refused = 0;
    for (var k = 0; k < 60; k++) {
        try {
            var t = createTask("worker.js");
            if (t >= 0) ids.push(t); else refused++;
        } catch (e) {
            refused++;
        }
    }
    print("started " + ids.length + " refused " + refused);
    for (var k = 0; k < ids.length; k++) waitTask(ids[k]);
    // waitTask answers once a task's script is done; its thread and heap
    // go a moment later: the next wave starts when they are gone.
    var end = timestamp() + 60000;
    while (System.ps().length > 1 && timestamp() < end) sleep(10);
    print("wave ended " + (System.ps().length == 1));
}
"""


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def one_run(tmp, run):
    p = subprocess.run([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       preexec_fn=limited, timeout=300)
    r = orvtest.Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))
    check = orvtest.Checks()
    what = "run %d" % run
    check(r.status == 0, "%s: exit status %d" % (what, r.status), r)
    check("FATAL" not in r.err, "%s: the process ended on the engine's fatal error" % what, r)
    lines = r.lines("boot:0")
    waves = [line for line in lines if line.startswith("started ")]
    check(len(waves) == 2 and lines.count("wave ended true") == 2, "%s: the boot task did not see both waves end"
          % what, r)
    started = sum(int(w.split()[1]) for w in waves)
    built = set(re.findall(r"^\(task:(\d+)\)> built 20000 (?:1000000 true|0 false)$", r.out, re.M))
    failed = set(re.findall(r"^Task (\d+) \[task\] unexpected end: \S", r.err, re.M))
    check(len(built | failed) == started and not built & failed,
          "%s: %d tasks started, %d built, %d ended with an error (%s both)"
          % (what, started, len(built), len(failed), sorted(built & failed)), r)
    # The limit was reached: else this run showed nothing.
    check(started < 120 or failed > 0, "%s: every task got what it asked for" % what, r)
    check.done(r)
    return started, len(built), len(failed)


def case_tasks_under_an_address_space_limit(tmp):
    orvtest.write_files(tmp, {"boot.js": BOOT, "worker.js": WORKER})
    for run in range(RUNS):
        started, built, failed = one_run(tmp, run)
        print("run %d: %d tasks started of 120, %d built, %d ended with an error" % (run, started, built, failed))


if __name__ == "__main__":
    if orvtest.sanitized_build():
        orvtest.skip("a sanitizer's shadow memory does not fit in a limited address space")
    orvtest.run_cases([case_tasks_under_an_address_space_limit], prefix="orv-vlimit-")
