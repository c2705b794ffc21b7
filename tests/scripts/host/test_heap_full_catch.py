#!/usr/bin/python3
"""A script that fills its heap reaches its catch with the engine's
allocation error, wherever the fill is (at the top level, in a function, in a
function called from a function) and whatever it fills the heap with; the
catch lets go of the data and prints the error (or its message), and the task
goes on: it allocates and prints after the catch, and ends normally. At the
very limit the error itself did not fit, nor did the catch's scope: the catch
got "DoubleError: error in error handling", or the task ended with it. A try
entered in a full heap catches its own error too."""
import orvtest

PAD = "var pad = ''; for (var q = 0; q < 100; q++) pad += 'y';\n"

# Each shape: the statements that fill `rows` without end, and how the catch
# prints the error. `rows` is a local of f() unless the shape says "top".
# Five properties a row: the heap fills with small objects.
ROWS = ("for (var i = 1; ; i++) { var o = {}; o.c0 = pad + i; o.c1 = pad + i; o.c2 = pad + i; o.c3 = pad + i;"
        " o.c4 = pad + i; rows[i - 1] = o; }")
SHAPES = {
    "objects_top": (ROWS, "e"),
    "objects_in_function": (ROWS, "e"),
    "objects_in_function_message": (ROWS, "e.message"),
    "linked_list": ("for (var i = 1; ; i++) rows = {next: rows, v: i};", "e.message"),
    "numbers": ("for (var i = 1; ; i++) rows = [rows, i + 0.5, i * 3];", "e"),
    "strings": ("for (var i = 1; ; i++) rows = [rows, 's' + i];", "e.message"),
    "closures_nested_call": ("for (var i = 1; ; i++) rows.push(function () { return i; });", "e.message"),
}

FILL_IN_FUNCTION = """
function f() {
    var rows = [];
    try { %(fill)s }
    catch (e) { rows = null; print("caught " + %(shown)s); }
}
function g() { f(); }
%(call)s
"""
FILL_AT_TOP = """
var rows = [];
try { %(fill)s }
catch (e) { rows = null; print("caught " + %(shown)s); }
"""
AFTER = """
var again = []; for (var j = 0; j < 10000; j++) again.push(pad + j);
print("after " + again.length);
"""
# A fill takes about 15 s in the thread sanitizer build.
DEADLINE = 420


def make_case(name, fill, shown):
    def case(tmp):
        if name.endswith("_top"):
            body = FILL_AT_TOP % {"fill": fill, "shown": shown}
        else:
            body = FILL_IN_FUNCTION % {"fill": fill, "shown": shown, "call": "g();" if "nested" in name else "f();"}
        orvtest.write_files(tmp, {"fill.js": PAD + body + AFTER})
        r = orvtest.run_bounded(["-f", "fill.js"], "fill " + name, cwd=tmp, deadline=DEADLINE)
        c = orvtest.Checks()
        want = "caught Error: alloc failed" if shown == "e" else "caught alloc failed"
        task = r.lines("boot:0")
        c(want in task, "the catch did not print %r" % want, r)
        c("after 10000" in task, "the task did not allocate and print after the catch", r)
        c("DoubleError" not in r.out + r.err, "a DoubleError", r)
        c("unexpected end" not in r.err, "the task ended", r)
        c(r.status == 0, "status %s" % r.status, r)
        c.done(r)
    case.__name__ = "case_" + name
    return case


# A try entered while the heap is already full: entering it takes a small
# block of its own. The heap is filled with large strings, then with small
# objects; a string of `PAD` bytes held from the start shifts where the fill
# stops, so that what is left ranges over the sizes below a small object.
# Then a loop of tries inside an outer one, each keeping its error; `where`
# is made beforehand, so that only the tries' bodies allocate. Each step
# ends at 13 (the try's own catch ran); 101 is a try whose body never ran
# and whose error went to the outer catch.
ENTERED_FULL = """
var where = [0, 0, 0, 0, 0, 0], keep = [0, 0, 0, 0, 0, 0], n = 0, pad = 'y'.repeat(%d), big = [], rows = null;
try { for (;;) big.push('x'.repeat(1 << 20) + big.length); } catch (e) { }
try { for (var i = 0; ; i++) rows = {next: rows, i: i}; } catch (e) { }
try {
    for (var k = 0; k < where.length; k++) {
        where[k] = 1;
        try { where[k] = 2; rows = {next: rows}; } catch (e) { where[k] = 3; keep[n++] = e; }
        where[k] += 10;
    }
} catch (e) { where[k] += 100; }
big = null; rows = null; keep = null;
print("steps " + where.join(","));
"""
# Paddings of 0 to 200 bytes: before a try took its block from the error
# reserve, the outer catch got the error in 9 of these 26 layouts.
PADDINGS = range(0, 201, 8)


def case_each_try_catches_its_own_error_in_a_full_heap(tmp):
    c = orvtest.Checks()
    for pad in PADDINGS:
        orvtest.write_files(tmp, {"entered.js": ENTERED_FULL % pad})
        r = orvtest.run_bounded(["-f", "entered.js"], "tries in a full heap, padding %d" % pad, cwd=tmp,
                                deadline=DEADLINE)
        c(r.value("steps") == "13,13,13,13,13,13", "padding %d: not each try's own catch" % pad, r)
        c(r.status == 0 and "unexpected end" not in r.err, "padding %d: the task ended" % pad, r)
    c.done()


if __name__ == "__main__":
    orvtest.run_cases([make_case(n, f, s) for n, (f, s) in SHAPES.items()] +
                      [case_each_try_catches_its_own_error_in_a_full_heap], prefix="orv-heap-full-catch-")
