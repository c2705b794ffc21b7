// Started by owner_ends.js: creates the mailbox and ends once the boot task
// waits on it (state 2).
MBoxCreate("owner_box");
var boot = Number(argv(0));
var t = timestamp();
while (timestamp() - t < 10000 &&
       System.ps().filter(function (d) { return d.tid == boot && d.task_state == 2; }).length == 0) sleep(1);
