// waitTask() returns before a task prints its timing line; a task leaves the
// task list after it printed it.
function waitGone() {
    var t = timestamp();
    while (System.ps().length > 1 && timestamp() - t < 10000) sleep(10);
}
var quick = createTask("quick.js");
waitTask(quick);
waitGone();
var slow = createTask("slow.js");
waitTask(slow);
waitGone();
