// A kill ends a task waiting for its program, and the program with it.
MBoxCreate("exec_kill");
var child = createTask("exec_kill_child.js");
MBoxPopWait("exec_kill", 10000);
sleep(200);
var t = timestamp();
System.kill(child);
while (System.ps().length > 1 && timestamp() - t < 20000) sleep(10);
print("ended before the program ", timestamp() - t < 30000, " ", System.ps().length);
print("sleep left ", System.exec({command: "/bin/sh", args: ["-c", "ps -eo args | grep -c '^/bin/sleep 60$'"]}).stdout.trim());
