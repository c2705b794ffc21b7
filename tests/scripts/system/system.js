// The "System" module: tasks, mounts, disk space, FIFOs, GPS and the working directory.
print("module ", System.FLAG_VERSION, " ", Object.keys(System).length);

var ps = System.ps();
print("ps ", ps.length, " ", JSON.stringify(Object.keys(ps[0])));
print("boot ", ps[0].data_type, " ", ps[0].tid, " ", ps[0].task_name, " ", ps[0].task_state, " ",
      ps[0].hasMailBoxes, " ", ps[0].total_allocated > 0, " ", typeof ps[0].running_time);

var child = createTask("system_child.js");
var t = timestamp(), c;
do {
    sleep(10);
    ps = System.ps();
    c = ps.filter(function (d) { return d.tid == child; })[0];
} while (c.task_state != 2 && timestamp() - t < 10000);
// A task's parent id is its own.
print("child ", ps.length, " ", c.task_name, " ", c.parent_tid, " ", c.task_state);
print("kill ", System.kill(child), " ", System.kill(12345), " ", System.kill(-1), " ", System.kill(NaN), " ",
      System.kill(1e300));
try { System.kill("1"); } catch (e) { print("kill type ", e instanceof TypeError); }
t = timestamp();
while (System.ps().length > 1 && timestamp() - t < 10000) sleep(10);
print("after kill ", System.ps().length);

print("mounted / ", System.isMounted("/"), " /proc ", System.isMounted("/proc"), " /proc/ ",
      System.isMounted("/proc/"), " here ", System.isMounted("."), " ", System.isMounted(""), " ",
      System.isMounted(5));
print("mounted missing ", System.isMounted("/nonexistent/dir"));

try { System.getFreeSpace(); } catch (e) { print("free space ", typeof e, " ", JSON.stringify(e)); }
var f = System.getFreeSpace("/");
print("free / ", f > 0 && f <= 100, " missing ", System.getFreeSpace("/nonexistent/dir"));

var fifo = "/tmp/orv-fifo-" + timestamp() + "-" + Math.floor(Math.random() * 1e9);
print("fifo new ", System.mkFifo(fifo), " again ", System.mkFifo(fifo));
print("fifo type ", System.exec({command: "/usr/bin/stat", args: ["-c", "%F", fifo]}).stdout.trim());
System.exec({command: "/bin/rm", args: ["-f", fifo]});
print("fifo on a file ", System.mkFifo("system.js"), " dir ", System.mkFifo("/tmp"), " bad ", System.mkFifo(""),
      System.mkFifo(3), " no dir ", System.mkFifo("/nonexistent/dir/f"));

print("gps ", System.GPSAvail(), " ", JSON.stringify(System.GPSInfos()));

try { System.cwd(5); } catch (e) { print("cwd type ", e instanceof TypeError); }
print("cwd ", System.cwd(""), " ", System.cwd("/nonexistent/dir"), " ", System.cwd("/tmp"), " ",
      System.exec({command: "/bin/pwd"}).stdout.trim());

// Missing and wrong arguments: false, undefined-free answers or the engine's type errors.
var calls = [
    ["exec()", function () { return JSON.stringify(System.exec()); }],
    ["exec(null)", function () { return JSON.stringify(System.exec(null)); }],
    ["cwd()", function () { return System.cwd(); }],
    ["kill()", function () { return System.kill(); }],
    ["isMounted()", function () { return System.isMounted(); }],
    ["mkFifo()", function () { return System.mkFifo(); }],
    ["getFreeSpace(5)", function () { return System.getFreeSpace(5); }],
    ["ps(1, 2)", function () { return System.ps(1, 2).length; }],
    ["GPSInfos(1)", function () { return JSON.stringify(System.GPSInfos(1)); }],
];
for (var i = 0; i < calls.length; i++) {
    try { print(calls[i][0], " ", calls[i][1]()); } catch (e) { print(calls[i][0], " TypeError ", e instanceof TypeError); }
}
