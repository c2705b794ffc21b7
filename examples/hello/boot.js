// Starts two worker tasks, hands each a message through its arguments and
// waits for both to finish.
print("boot task ", getTID(), " starting two workers");
var a = createTask("worker.js", "alpha", "hello from boot");
var b = createTask("worker.js", "beta", "second message");
waitTask(a);
waitTask(b);
print("both workers are done");
