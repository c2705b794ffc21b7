// Started by exec_kill.js: runs a program that outlives the kill.
MBoxPost("exec_kill", "started");
System.exec({command: "/bin/sleep", args: ["60"]});
print("not reached");
