// System.exec with real programs.
function show(label, r) { print(label, " ", JSON.stringify(r)); }
show("echo", System.exec({command: "/bin/echo", args: ["hi"]}));
show("echo two", System.exec({command: "/bin/echo", args: ["a b", "c"]}));
show("no args", System.exec({command: "/bin/echo"}));
// A non-string element ends the argument vector.
show("cut args", System.exec({command: "/bin/echo", args: ["x", 5, "y"]}));
// No search of PATH: the program cannot be started.
show("bare name", System.exec({command: "echo", args: ["hi"]}));
show("missing", System.exec({command: "/nonexistent/prog"}));
// workingdir prefixes the path; the program runs in the current directory.
var ls = System.exec({command: "ls", workingdir: "/bin", args: ["exec.js"]});
show("workingdir", ls);
show("empty", System.exec({}));
show("string", System.exec("/bin/echo"));
show("empty command", System.exec({command: ""}));
show("number command", System.exec({command: 5}));
show("args not array", System.exec({command: "/bin/echo", args: "hi"}));
var longName = new Array(5000).join("a");
show("long path", System.exec({command: longName, workingdir: "/bin"}));
// The program reads end-of-file on its standard input at once.
show("stdin", System.exec({command: "/bin/cat"}));
// Standard error apart; the exit status is not reported.
show("stderr", System.exec({command: "/bin/sh", args: ["-c", "echo out; echo err 1>&2; exit 3"]}));
// Each text ends at its first zero byte.
show("zero byte", System.exec({command: "/usr/bin/printf", args: ["ab\\000cd"]}));
// More than a pipe holds, on both outputs at once, interleaved.
var py = System.exec({command: "/usr/bin/python3", args: ["-c",
    "import sys\nfor i in range(2000):\n    sys.stdout.write('o' * 99 + '\\n'); sys.stderr.write('e' * 199 + '\\n')\n"]});
print("big ", py.exec, " ", py.stdout.length, " ", py.stderr.length, " ",
      py.stdout.split("\n").length, " ", py.stderr.slice(0, 3));
