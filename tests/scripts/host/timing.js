var quick = createTask("quick.js");
waitTask(quick);
var slow = createTask("slow.js");
waitTask(slow);
