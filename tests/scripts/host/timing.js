var quick = createTask("quick.js");
waitTask(quick);
var slow = createTask("slow.js");
waitTask(slow);
// waitTask() returns before a task prints its timing line: let it print first.
sleep(100);
