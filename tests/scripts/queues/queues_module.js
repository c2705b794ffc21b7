// Queues.create/delete and the answers of handles without a named queue.
var a = Queues.create("mod-a");
var b = Queues.create("mod-a");
var none = Queues.create("mod-none", false);
var d = new IQData("x");
d.setLength(1000);
print("enqueue=" + a.enqueue(d) + " left=" + d.getLength());
var got = b.dequeue();
print("dequeued=" + got.getLength());
var empty = b.dequeue();
print("empty=" + empty.getLength());
print("none: stop=" + none.stop() + " file=" + none.isFromFile() + " enqueue=" + none.enqueue(got) +
      " dequeue=" + typeof none.dequeue() + " write=" + none.writeToFile("x.cs8"));
var made = Queues.create("mod-none", false);
print("still none=" + made.stop());
var named = new JSIQQueue("loose");
print("loose: stop=" + named.stop() + " file=" + named.isFromFile() + " enqueue=" + named.enqueue(got));
var bare = new JSIQQueue();
print("bare: stop=" + bare.stop() + " rx=" + bare.isFromRx() + " send=" + bare.isSendingToFile());
print("rx=" + a.ReadFromRx() + " " + a.ReadFromRx({}) + " fromRx=" + a.isFromRx());
print("fc32=" + a.ReadFromFile("in.fc32") + " missing=" + a.ReadFromFile("missing.cf32") + " noarg=" + a.ReadFromFile());
print("txt=" + a.writeToFile("out.txt") + " nodir=" + a.writeToFile("no/such/dir/out.cs16") + " noarg=" + a.writeToFile());
print("create=" + typeof Queues.create() + " " + typeof Queues.create(5));
print("delete=" + Queues.delete("mod-a") + " again=" + Queues.delete("mod-a") + " never=" + Queues.delete("mod-zz"));
// the handles of a deleted queue still work
print("after delete=" + b.enqueue(got) + " " + a.dequeue().getLength());
try { Queues.delete(); } catch (e) { print(e); }
try { Queues.delete("a", "b"); } catch (e) { print(e); }
try { Queues.delete(5); } catch (e) { print(e); }
print("version=" + Queues.FLAG_VERSION);
