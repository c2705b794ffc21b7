// Mailboxes between tasks: senders, deletion at the creator's end, kill while waiting.
MBoxCreate("boot_box");
var child = createTask("tasks_child.js");
var m = MBoxPopWait("boot_box", 10000);
print(m.msg_payload, " from child: ", m.msg_from == child);
MBoxPost("child_box", "ping");
m = MBoxPopWait("boot_box", 10000);
print(m.msg_payload);
var t = timestamp();
while (MBoxExists("child_box") && timestamp() - t < 10000) sleep(10);
print("child box after its end ", MBoxExists("child_box"), " post ", MBoxPost("child_box", "late"));

var waiter = createTask("tasks_waiter.js");
m = MBoxPopWait("boot_box", 10000);
print(m.msg_payload, " listed with mailboxes ",
      System.ps().filter(function (d) { return d.tid == waiter; })[0].hasMailBoxes);
// Killed once it waits (state 2), so that the wait itself notices the kill.
t = timestamp();
while (timestamp() - t < 10000 &&
       System.ps().filter(function (d) { return d.tid == waiter && d.task_state == 2; }).length == 0) sleep(10);
System.kill(waiter);
t = timestamp();
while (MBoxExists("waiter_box") && timestamp() - t < 10000) sleep(10);
print("waiter gone ", !MBoxExists("waiter_box"));
