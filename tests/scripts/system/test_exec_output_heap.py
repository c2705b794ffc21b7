"""System.exec of a program whose output does not fit in the task's heap
(32 MiB of budget): refused with one RangeError before any text is built,
without the sandbox's refusal lines; what fits is answered whole, and the
task goes on after a refusal."""
import orvtest

BEYOND = "RangeError: System.exec() : the output does not fit in the task's heap"

# label, bytes written on standard output, bytes of the heap held meanwhile, expected line.
CASES = [
    ("fits", 31000000, 0, "TRUE 31000000 a"),
    ("budget", 33554432, 0, BEYOND),
    ("beyond", 40000000, 0, BEYOND),
    ("held", 16777216, 20000000, BEYOND),
    ("heldfits", 8388608, 20000000, "TRUE 8388608 a"),
]

SCRIPT = r"""
function run(label, bytes, held) {
    var hold = held > 0 ? new Uint8Array(held) : null;
    try {
        var r = System.exec({command: "/bin/sh", args: ["-c", "head -c " + bytes + " /dev/zero | tr '\\000' a"]});
        print(label, " ", r.exec, " ", String(r.stdout.length), " ", r.stdout.charAt(0));
    } catch (e) {
        print(label, " ", e.name, ": ", e.message);
    }
    hold = null;
}
%s
var after = System.exec({command: "/bin/echo", args: ["still"]});
print("after ", after.exec, " ", after.stdout.trim());
"""


def refused_before_built(tmp):
    calls = "\n".join('run("%s", %d, %d);' % (label, n, held) for label, n, held, _ in CASES)
    r = orvtest.run_files(tmp, {"boot.js": SCRIPT % calls}, "exec outputs against the heap", deadline=300)
    checks = orvtest.Checks()
    for label, n, held, expected in CASES:
        checks(r.value(label) == expected, "%s (%d bytes, %d held): %r, expected %r"
               % (label, n, held, r.value(label), expected), r)
    checks(r.value("after") == "TRUE still", "the task goes on after a refusal", r)
    checks("Sandbox maximum allocation size reached" not in r.err, "refusal lines printed", r)
    checks.done()


if __name__ == "__main__":
    orvtest.run_cases([refused_before_built], prefix="orv-exec-heap-")
