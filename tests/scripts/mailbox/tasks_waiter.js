// Started by tasks.js and killed while it waits.
MBoxCreate("waiter_box");
MBoxPost("boot_box", "waiting");
MBoxPopWait("waiter_box", 60000);
print("not reached");
