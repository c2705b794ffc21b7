// A wait on another task's mailbox ends when that task ends (its mailbox is
// deleted), long before the wait's timeout.
var owner = createTask("owner_ends_child.js", String(getTID()));
var t = timestamp();
while (!MBoxExists("owner_box") && timestamp() - t < 10000) sleep(10);
var m = MBoxPopWait("owner_box", 600000);
print("wait ended: valid ", m.msg_valid, " from ", m.msg_from, ", box exists ", MBoxExists("owner_box"));
