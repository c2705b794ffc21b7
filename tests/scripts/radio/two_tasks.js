// Two tasks capture from one device at the same time: each capture waits
// for the other, none fails.
var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=TT1,mtu=8192"});
var worker = createTask("capture_worker.js", r.getKey());
var got = 0;
for (var i = 0; i < 20; i++)
    if (r.Capture(100000) instanceof IQData) got++;
waitTask(worker);
// (waitTask does not wait for a task blocked in a capture: the two lines
// may come in either order.)
print("boot captures " + got);
