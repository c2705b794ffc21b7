"""A kill ends a task that loops in script code without calling a global
function: a plain loop, and loops over methods of the SQLite, modem, DSP, IO
and satellite classes, each inside a try/catch that swallows every error, so
that only a kill the script cannot catch ends it. The killed task ends with
"exit requested from user", as at the kill checks of the global functions,
within a few seconds; also a loop whose heap churns at its limit. A kill also ends
waitTask() on a task that keeps running."""
import orvtest

# Each case: the set-up, then the body of the loop.
LOOPS = {
    "plain": ("", ""),
    "sqlite": ('var s = new SQLite("k"); s.open("k.db");', 's.execSQL("select 1");'),
    "modem": ('var g = new GMSKModem("g"); g.configure({sps: 4}); var one = new Uint8Array([1]);', "g.modulate(one);"),
    "dsp": ("", "DSP.tone(1000, 256, 48000);"),
    "io": ("", 'IO.fwritestr("f.txt", "x");'),
    "satellite": ('var s = new Satellite("S");', "s.getPosition();"),
}

# The child says through a shared map that it has looped a hundred times, so
# that the kill comes while it loops.
LOOP = """%s
var m = new SharedMap("loops"), seen = 0;
while (true) {
    try {
        while (true) {
            %s
            if (++seen == 100) m.store("looping", "yes");
        }
    } catch (e) {
        seen = 0;
    }
}
"""

HELPERS = """
function looping() { return new SharedMap("loops").contains("looping") === true; }
"""


def make_case(name, setup, body):
    def case(tmp):
        r = orvtest.kill_child(tmp, LOOP % (setup, body), "kill of a %s loop" % name, ready="looping()",
                               helpers=HELPERS)
        assert "unexpected end: exit requested from user" in r.err, r.dump()
    case.__name__ = "case_kill_ends_a_" + name + "_loop"
    return case


# A heap filled with closures at its limit, in a loop that catches every
# error: there the engine collects again and again and runs almost no
# instructions between its collections. The kill comes once the heap is
# nearly full; it ended such a task 8.3 s after it came, in the release build.
CLOSURE = "{next: keep, f: function () { return keep; }}"
FULL_HEAP = """
var keep = null;
for (;;) { try { for (;;) keep = %s; } catch (e) {} }
""" % CLOSURE
# Before that, another task fills its heap the same way and times a collection
# of it, with a few objects let go so that it can call. A refused allocation
# is retried after each of up to ten collections, and a kill that lets the
# retries go on waits for them: the kill must end the task within four.
MEASURE = """
var spare = null, keep = null;
for (var i = 0; i < 2000; i++) spare = %s;
try { for (;;) keep = %s; } catch (e) {}
spare = null;
var t = timestamp();
Duktape.gc();
Duktape.gc();
new SharedMap("full").store("collection", (timestamp() - t) / 2);
""" % (CLOSURE.replace("keep", "spare"), CLOSURE)
FULL_HELPERS = """
function childFull() {
    var used = 0;
    System.ps().forEach(function (t) { if (t.tid == child) used = t.total_allocated; });
    return used > 31 * 1024 * 1024;
}
waitTask(createTask("measure.js"));
print("collection=" + new SharedMap("full").load("collection"));
"""


def case_kill_ends_a_loop_at_the_heap_limit(tmp):
    orvtest.write_files(tmp, {"measure.js": MEASURE})
    r = orvtest.kill_child(tmp, FULL_HEAP, "kill at the heap's limit", ready="childFull()", helpers=FULL_HELPERS,
                           end_within_ms=orvtest.READY_MS)
    assert "unexpected end: exit requested from user" in r.err, r.dump()
    lines = r.lines("boot:0")
    collection = float(next(line for line in lines if line.startswith("collection="))[len("collection="):])
    took = int(next(line for line in lines if line.startswith("end took="))[len("end took="):])
    assert took <= 4 * collection, "the kill took %d ms, a collection of the full heap %g ms\n%s" % (
        took, collection, r.dump())


def case_kill_ends_wait_task(tmp):
    # The boot task (id 0) sleeps until the child is gone; the child waits for
    # it, and is killed once its thread sleeps in the wait's pause.
    r = orvtest.kill_child(tmp, orvtest.NAME_THREAD + "waitTask(0);", "kill during waitTask", ready="childSleeps()")
    assert "unexpected end: exit requested from user" in r.err, r.dump()


if __name__ == "__main__":
    orvtest.run_cases([make_case(n, s, b) for n, (s, b) in LOOPS.items()] +
                      [case_kill_ends_a_loop_at_the_heap_limit, case_kill_ends_wait_task],
                      prefix="orv-kill-loop-")
