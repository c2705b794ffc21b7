print("deleted = " + Queues.delete("held-q"));
var fresh = Queues.create("held-q");
print("recreated");
