// Started by tasks.js: answers on the boot task's mailbox, then waits on its own.
MBoxCreate("child_box");
MBoxPost("boot_box", "hello from " + getTID());
var m = MBoxPopWait("child_box", 10000);
MBoxPost("boot_box", "child got " + m.msg_payload + " from " + m.msg_from);
