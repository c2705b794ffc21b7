"""Names that would reach another file than the one named are refused by every
function that takes a file name: a name holding a zero byte (the system would
see only the text before it) and a relative name too long once resolved (it
would be cut to a shorter one). So are the program, its folder and its
arguments given to System.exec. The answer is the function's failure value,
the file before the zero byte stays as it was and no cut name appears."""
import os
import shutil

import numpy as np

import orvtest

PLUGIN = os.path.join(orvtest.build_dir(), "tests", "plugin", "libtestplugin.so")
TLE = ("ORV-LEO\n1 90001U 98067A   26349.50000000  .00001000  00000-0  10000-4 0  9995\n"
       "2 90001  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472 12347\n")

# name, call of the name n, the file a zero byte would reach, the padding used
# for the long form ("r": the name is resolved below the script's folder, "u":
# used unchanged, relative to the working folder; none: no long form), and the
# answer for a refused name.
CASES = [
    ("fwrite", 'IO.fwrite(n, "SURPRISE")', "victim.txt", "r", "0"),
    ("fwritestr", 'IO.fwritestr(n, "SURPRISE")', "victim.txt", "r", "-1"),
    ("fappend", 'IO.fappend(n, "SURPRISE")', "victim.txt", "r", "-1"),
    ("fappendstr", 'IO.fappendstr(n, "SURPRISE")', "victim.txt", "r", "0"),
    ("frename", 'IO.frename("keep.txt", n)', "victim.txt", "r", "false"),
    ("fdelete", "IO.fdelete(n)", "victim.txt", "r", "false"),
    ("fread", "IO.fread(n)", "victim.txt", "r", "undefined"),
    ("getfsize", "IO.getfsize(n)", "victim.txt", "r", "0"),
    ("FTPSend", 'IO.FTPSend({host: "127.0.0.1", user: "u", password: "p"}, n)', "victim.txt", None, "-5"),
    ("SFTPSend", 'IO.SFTPSend({host: "127.0.0.1", tcp_port: 1, user: "u", password: "p", destination_folder: "/"}, n)',
     "victim.txt", "r", "-7"),
    ("IQData.saveToFile", "iq().saveToFile(n)", "victim.cf32", "u", "false"),
    ("IQData.appendToFile", "iq().appendToFile(n)", "victim.cf32", "u", "false"),
    ("IQData.loadFromFile", "iq().loadFromFile(n)", "victim.cf32", "u", "false"),
    ("FloatData.saveToFile", "real().saveToFile(n)", "victim.cs16", "u", "false"),
    ("writeToFile", "queue().writeToFile(n)", "victim.cs16", "r", "false"),
    ("ReadFromFile", "queue().ReadFromFile(n)", "victim.cf32", "r", "false"),
    ("TLE.loadTLE", "TLE.loadTLE(n).length", "victim.tle", "r", "0"),
    ("SQLite.open", 'new SQLite("db").open(n)', "victim.txt", None, "false"),
    ("load", "load(n)", "lib.js", "r", "false"),
    ("createTask", "createTask(n)", "lib.js", "r", "-1"),
    ("loadPluginLib", 'loadPluginLib("plugins/", n)', "libtestplugin", None, "false"),
    ("System.mkFifo", "System.mkFifo(n)", "fifo", None, "false"),
    ("System.isMounted", "System.isMounted(n)", "/proc", None, "false"),
    ("System.getFreeSpace", "System.getFreeSpace(n)", "victim.txt", None, "100"),
    ("System.exec command", 'System.exec({command: n, args: ["-c", "echo > made.txt"]})', "/bin/sh", None,
     '{"exec":false,"stdout":"","stderr":""}'),
    ("System.exec workingdir", 'System.exec({workingdir: n, command: "sh", args: ["-c", "echo > made.txt"]})',
     "/bin", None, '{"exec":false,"stdout":"","stderr":""}'),
    ("System.exec args", 'System.exec({command: "/bin/touch", args: ["made.txt", n]})', "t2", None,
     '{"exec":false,"stdout":"","stderr":""}'),
    ("SerialPort.open", 'new SerialPort("p").open(n)', "/dev/ptmx", None, "false"),
    # Last: a change of the working folder would move the names used unchanged.
    ("System.cwd", "System.cwd(n)", "plugins", None, "false"),
]

# What the System functions and SerialPort.open print for a refused name.
MESSAGES = [
    "System.mkFifo() : the path holds a zero byte",
    "System.isMounted() : the path holds a zero byte",
    "System.getFreeSpace() : the path holds a zero byte",
    "System.exec() : command holds a zero byte",
    "System.exec() : workingdir holds a zero byte",
    "System.exec() : args[1] holds a zero byte",
    "Error 22 from open: Invalid argument",
    "System.cwd() : the path holds a zero byte",
]

SCRIPT = r"""
function show(v) { return v === undefined ? "undefined" : JSON.stringify(v); }
function iq() {
    var d = new IQData("t");
    d.setLength(2);
    d.setSamples(0, new Float32Array([0.5, -0.5, 0.25, 0.75]));
    d.setSampleRate(8000);
    return d;
}
function real() {
    var d = new FloatData("r");
    d.setLength(2);
    d.setSamples(0, new Float32Array([0.5, -0.5]));
    d.setSampleRate(8000);
    return d;
}
var queues = 0;
function queue() { return Queues.create("q" + queues++); }
function pad(k) { var p = ""; while (p.length + 2 <= k) p += "./"; return p.length < k ? p + "/" : p; }
var pads = {r: pad(%(resolved)d), u: pad(%(unresolved)d)};
%(calls)s
"""


def case_refused(tmp):
    s = os.path.join(tmp, "s")
    os.makedirs(os.path.join(s, "plugins"))
    shutil.copy(PLUGIN, os.path.join(s, "plugins", "libtestplugin.so"))
    samples = np.array([0.25, -0.25, 0.5, 1.0], dtype=np.float32).tobytes()
    victims = {"victim.txt": b"original", "keep.txt": b"keep", "victim.cf32": samples,
               "victim.cs16": b"\x01\x02\x03\x04", "victim.tle": TLE.encode(), "lib.js": b'print("lib ran");\n'}
    orvtest.write_files(s, victims)
    # The padding puts the longest name a call can take (4094 bytes of a
    # resolved name, 4095 of one used unchanged) two characters into
    # target.cfg.new: a call that cut the name there would name another file.
    calls = []
    expected = []
    for name, call, victim, form, refused in CASES:
        calls.append('print("%s nul=" + show((function (n) { return %s; })("%s\\u0000.bak")));'
                     % (name, call, victim))
        expected.append("%s nul=%s" % (name, refused))
        if form:
            calls.append('print("%s long=" + show((function (n) { return %s; })(pads.%s + "target.cfg.new")));'
                         % (name, call, form))
            expected.append("%s long=%s" % (name, refused))
    script = SCRIPT % {"resolved": 4092 - len(s) - 1, "unresolved": 4093, "calls": "\n".join(calls)}
    before = sorted(os.listdir(s))
    orvtest.write_files(s, {"boot.js": script})
    r = orvtest.run_bounded(["-f", "boot.js"], "refused names", cwd=s, deadline=60)
    orvtest.expect_lines("\n".join(expected) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
    c = orvtest.Checks()
    c(sorted(os.listdir(s)) == sorted(before + ["boot.js"]),
      "no other file appears: %s" % sorted(set(os.listdir(s)) - set(before)), r)
    for name, content in victims.items():
        path = os.path.join(s, name)
        c(os.path.exists(path) and open(path, "rb").read() == content, "%s unchanged" % name, r)
    c("lib ran" not in r.out, "the script before the zero byte is not run", r)
    c("loadPluginLib() Name" not in r.out, "the library before the zero byte is not loaded", r)
    c("int duk_fwrite(duk_context*) Error opening file: Invalid argument" in r.err, "fwrite: zero byte message", r)
    c("int duk_fwrite(duk_context*) Error opening file: File name too long" in r.err, "fwrite: too long message", r)
    for message in MESSAGES:
        c(message + "\n" in r.err, "message: " + message, r)
    c.done(r)


# A name that just fits is used: the refusal starts one character past the longest name the system takes.
FITS = r"""
var p = ""; while (p.length < %d) p += "./";
print("fits=" + IO.fwrite(p + "target.cfg.new", "fits") + " " + IO.fread(p + "target.cfg.new"));
"""


def case_longest_name_used(tmp):
    # Resolved: folder, "/", the name: 4095 characters in all (the system's
    # limit), less one when the padding would be odd.
    k = 4095 - len(tmp) - 1 - len("target.cfg.new")
    if k % 2:
        k -= 1
    r = orvtest.run_files(tmp, {"boot.js": FITS % k}, "longest name")
    orvtest.expect_lines("fits=4 fits\n", "\n".join(r.lines("boot:0")) + "\n", "answers")


orvtest.run_cases([case_refused, case_longest_name_used], prefix="orv-paths-")
