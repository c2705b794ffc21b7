// Finalizers run as a task's heap is destroyed do not hold the program: in an
// ended task their waits return at once; in a killed task they run no script
// code at all (an endless loop ends at once).
MBoxCreate("fw_boot");
var sleeper = createTask("finalizer_waits_sleeper.js");
MBoxPopWait("fw_boot", 10000);
var keep = {};
keep.self = keep;  // a reference cycle, alive until the heap goes
Duktape.fin(keep, function () {
    sleep(-1);
    print("sleep returned");
    MBoxPopWait("fw_sleeper", 1e9);
    print("MBoxPopWait returned");
    waitTask(sleeper);
    print("waitTask returned");
    System.kill(sleeper);
});
print("script ends");
