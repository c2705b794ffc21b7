// Started by exec_kill.js: runs a program that outlives the kill.
MBoxPost("exec_kill", "started");
System.exec({command: "/bin/sleep", args: [argv(0)]});
print("not reached");
