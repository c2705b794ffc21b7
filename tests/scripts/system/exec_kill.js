// A kill ends a task waiting for its program, and the program with it.
// The program's argument is this run's own, so that its processes are told
// apart from any other run's.
var secs = "60." + Math.floor(Math.random() * 1e6);
function running() {
    return System.exec({command: "/bin/sh", args: ["-c", "ps -eo args | grep -cxF '/bin/sleep " + secs + "'"]})
        .stdout.trim();
}
MBoxCreate("exec_kill");
var child = createTask("exec_kill_child.js", secs);
MBoxPopWait("exec_kill", 10000);
var t = timestamp();
while (running() == "0" && timestamp() - t < 10000) sleep(10);
print("program runs ", running());
t = timestamp();
System.kill(child);
while (System.ps().length > 1 && timestamp() - t < 20000) sleep(10);
print("ended before the program ", timestamp() - t < 30000, " ", System.ps().length);
print("sleep left ", running());
