"""The program's exit status tells a shell whether the boot script ran: 1
when the script named by -f does not exist, does not compile or ends with an
uncaught error (also when the error follows an exit() it caught), 0 when it
ends, calls exit() or is killed by another task. A task other than the boot
task that fails leaves the status at 0. The status comes once no task is
left: a task that runs on after the boot task failed ends first."""
import orvtest

# The child of the last cases: it waits, with a deadline, until the boot
# task is gone from the task list, then says so.
OUTLIVES_BOOT = """
var t = timestamp();
function bootListed() { return System.ps().some(function (d) { return d.tid == 0; }); }
while (bootListed() && timestamp() - t < 20000) sleep(10);
print("boot gone=" + !bootListed());
"""

# Each case: the files (the boot script is boot.js), the expected status and
# a text that standard error or the task output must hold.
CASES = {
    "missing_script": ({}, 1, "Error : [boot.js] not found."),
    "syntax_error": ({"boot.js": 'print("no end"\n'}, 1, "SyntaxError"),
    "uncaught_throw": ({"boot.js": 'throw new Error("boom");\n'}, 1, "unexpected end: Error: boom"),
    "uncaught_throw_after_caught_exit": (
        {"boot.js": 'try { exit(); } catch (e) {}\nthrow "exit requested by the script";\n'}, 1,
        "unexpected end: exit requested by the script"),
    "uncaught_throw_while_a_task_runs": (
        {"boot.js": 'createTask("child.js");\nthrow new Error("boom");\n', "child.js": OUTLIVES_BOOT}, 1,
        "boot gone=true"),
    "normal_end": ({"boot.js": 'print("done");\n'}, 0, "done"),
    "exit": ({"boot.js": 'exit();\nprint("not reached");\n'}, 0, "unexpected end: exit requested from user"),
    "kill_of_boot_by_another_task": (
        {"boot.js": 'createTask("child.js");\nwhile (true) sleep(10);\n', "child.js": "System.kill(0);\n"
         + OUTLIVES_BOOT}, 0, "boot gone=true"),
    "failed_child_task": (
        {"boot.js": 'waitTask(createTask("child.js"));\nprint("child ended");\n',
         "child.js": 'throw new Error("child boom");\n'}, 0, "child ended"),
}


def make_case(name, files, status, text):
    def case(tmp):
        orvtest.write_files(tmp, files)
        r = orvtest.run_bounded(["-f", "boot.js"], name, cwd=tmp, deadline=60)
        check = orvtest.Checks()
        check(r.status == status, "%s: exit status %d, expected %d" % (name, r.status, status), r)
        check(text in r.err or text in r.task_output(), "%s: no %r" % (name, text), r)
        check("No running task, ending." in r.out or name == "missing_script", "%s: ended before its tasks" % name, r)
        check.done(r)
    case.__name__ = "case_" + name
    return case


if __name__ == "__main__":
    orvtest.run_cases([make_case(n, *c) for n, c in CASES.items()], prefix="orv-exit-status-")
