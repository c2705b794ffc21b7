#!/usr/bin/python3
"""Plug-in libraries: loading, import, the stack tools and the finalisation of
plug-in objects, with the test plug-ins built in tests/plugin.

Each case runs a script of this directory in a scratch directory that holds
  plugins/libtestplugin.so   plugins/libnofactory.so   pluginslibtestplugin.so
(the last one a copy, for the joining of directory and name without a separator).
"""
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib  # noqa: F401 (maps the system's zlib, the loader's test library)

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN_DIR = os.path.join(orvtest.build_dir(), "tests", "plugin")

LISTING = """[testplugin] GetPluginFactory
[testplugin] GetPluginFactory
[testplugin] setTools given
loadPluginLib() Name = orvantis test plug-in
 This library contains the following objects:
 - plugin: PlugCounter / Version [1.2.3]
 - plugin: PlugDsp / Version [1.2.3]"""

P = "{{0x[0-9a-f]+}}"


def variant(whole, kind):
    """The bytes of a library file: "whole" as it is, "cut" cut inside its
    loadable segments, "foreign" for another machine (e_machine), "32-bit"
    of the other ELF class (EI_CLASS)."""
    if kind == "cut":
        return whole[:12000]
    if kind == "foreign":
        other = {"x86_64": 183, "aarch64": 62}.get(platform.machine(), 62)  # EM_AARCH64, EM_X86_64
        return whole[:18] + other.to_bytes(2, "little") + whole[20:]
    if kind == "32-bit":
        return whole[:4] + b"\x01" + whole[5:]
    return whole


def run_swapping(tmp, script, swap, what, deadline):
    """Runs the script as boot.js in tmp while a thread calls swap() again and
    again; answers the Result, the number of loads and the answers counted
    of its line "loads N {...}"."""
    orvtest.write_files(tmp, {"boot.js": script})
    done = threading.Event()

    def loop():
        while not done.is_set():
            swap()

    swapper = threading.Thread(target=loop, daemon=True)
    swapper.start()
    try:
        r = orvtest.run_bounded(["-f", "boot.js"], what, cwd=tmp, deadline=deadline)
    finally:
        done.set()
        swapper.join(10)
    loads, got = (r.value("loads") or "0 {}").split(" ", 1)
    return r, int(loads), json.loads(got)


def loader_takes(search, folders):
    """Which folder's libx.so the system's dynamic loader maps for the name
    when LD_LIBRARY_PATH is `search` (with %(tmp)s): the folders hold the
    variants of the system's zlib (a library of this machine that needs
    nothing of the program, nor of a sanitizer), loaded by python's ctypes."""
    zlib = [l.split()[-1] for l in open("/proc/self/maps") if re.search(r"/libz\.so[.0-9]*$", l.rstrip())]
    assert zlib, "python's zlib is not mapped"
    with open(zlib[0], "rb") as f:
        whole = f.read()
    with tempfile.TemporaryDirectory(prefix="orv-plugins-loader-") as tmp:
        for folder in ("first", "lib"):
            os.mkdir(os.path.join(tmp, folder))
        for folder, kind in folders.items():
            orvtest.write_files(tmp, {os.path.join(folder, "libx.so"): variant(whole, kind)})
        code = ("import ctypes, os\n"
                "ctypes.CDLL('libx.so')\n"
                "print([l.split()[-1] for l in open('/proc/self/maps') if l.rstrip().endswith('/libx.so')][0])\n")
        env = dict(os.environ, LD_LIBRARY_PATH=search % {"tmp": tmp})
        p = subprocess.run([sys.executable, "-c", code], cwd=tmp, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
        assert p.returncode == 0, p.stderr
        return os.path.relpath(os.path.dirname(p.stdout.strip()), os.path.realpath(tmp))


class OpenCounter:
    """Counts the opens of one file while it is active (inotify). The kernel
    merges an event with the one before it when they are alike: closes are
    watched too, so that the opens of one load after another are not merged
    (two opens in a row are, as two opens of one load may be)."""
    IN_OPEN = 0x20
    IN_CLOSE_NOWRITE = 0x10

    def __init__(self, path):
        import ctypes
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.path = path

    def __enter__(self):
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0, "inotify_init1 failed"
        assert self.libc.inotify_add_watch(self.fd, self.path.encode(), self.IN_OPEN | self.IN_CLOSE_NOWRITE) >= 0, "inotify_add_watch failed"
        self.opens = 0
        return self

    def count(self):
        import struct
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.opens
            at = 0
            while at + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                if mask & self.IN_OPEN:
                    self.opens += 1
                at += 16 + length

    def __exit__(self, *exc):
        os.close(self.fd)


class PluginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="orv-plugins-")
        os.mkdir(os.path.join(cls.work, "plugins"))
        for lib in ("libtestplugin.so", "libnofactory.so"):
            shutil.copy(os.path.join(PLUGIN_DIR, lib), os.path.join(cls.work, "plugins", lib))
        shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), os.path.join(cls.work, "pluginslibtestplugin.so"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_script(self, name, env=None):
        r = orvtest.run(["-f", os.path.join(HERE, name)], cwd=self.work, env=env, timeout=120)
        self.assertEqual(r.status, 0, r.out + r.err)
        return r

    def pointers(self, out, what):
        """The pointers of the plug-in's createInstance or destroyInstance lines."""
        return re.findall(r"^\[testplugin\] %s (\w+) (0x[0-9a-f]+)$" % what, out, re.M)

    def assert_created_destroyed_alike(self, out, count):
        created = self.pointers(out, "createInstance")
        destroyed = self.pointers(out, "destroyInstance")
        self.assertEqual(len(created), count, out)
        self.assertEqual(sorted(created), sorted(destroyed), out)

    def test_classes_use_every_stack_tool(self):
        r = self.run_script("use_classes.js")
        orvtest.expect_lines("""(boot:0)> import before load = false
""" + LISTING + """
(boot:0)> load = true
(boot:0)> import PlugCounter = true
(boot:0)> import PlugDsp = true
(boot:0)> import unknown class = false
(boot:0)> className = PlugCounter
[testplugin] createInstance PlugCounter """ + P + """
(boot:0)> counter self = """ + P + """
(boot:0)> add = 3.5
(boot:0)> add again = 4
(boot:0)> addInt = 7
(boot:0)> toggle(true) = false
(boot:0)> toggle(false) = true
(boot:0)> label unset = null
(boot:0)> setLabel = abc
(boot:0)> label = abc
(boot:0)> setLabel(5) threw = string setLabel: a string please
(boot:0)> argCount(1,2,3) = 0
(boot:0)> peek(1, 42) = 42
(boot:0)> peek(-1, 7, 9) = 9
(boot:0)> peek(2, 1) threw = string Invalid stack request from plugin
(boot:0)> peek(1000) threw = string Invalid stack request from plugin
(boot:0)> addInt() threw = string Invalid stack request from plugin
(boot:0)> fail('boom') threw = string boom
(boot:0)> fail(42) threw = number 42
(boot:0)> not constructed with new threw = object TypeError{{.*}}
[testplugin] createInstance PlugDsp """ + P + """
(boot:0)> tone is IQData = true
(boot:0)> peakBin = 5
(boot:0)> info = length=64 channels=1 rate=48000 fc=145800000 ts=1234
(boot:0)> scale = 2
(boot:0)> scale again (in place) = 4
(boot:0)> info of empty IQData = no block
(boot:0)> peakBin of empty IQData = -1
(boot:0)> peakBin(3) threw = string Invalid stack request from plugin : no IQData present
(boot:0)> peakBin() threw = string Invalid stack request from plugin
(boot:0)> reverse = [object Uint8Array] [3,2,1]
(boot:0)> concat = [object Uint8Array] [1,2,7,8,9]
(boot:0)> bufInfo empty = length=0 data=null
(boot:0)> bufInfo 5 = length=5 data=set
(boot:0)> bufInfo('x') threw = string Wrong data type in stack
(boot:0)> concat(buf) threw = string Invalid stack request from plugin
(boot:0)> receive unknown queue = null
(boot:0)> send = true
(boot:0)> received peakBin = 5
(boot:0)> received info = length=64 channels=1 rate=48000 fc=145800000 ts=1234
(boot:0)> receive empty queue = false
(boot:0)> calls = 8
(boot:0)> dsp self = """ + P + """
(boot:0)> add on a forged object threw = string not a plug-in object
(boot:0)> PlugCounter method on a PlugDsp threw = string not a plug-in object
(boot:0)> self of a plain object = null
[testplugin] destroyInstance PlugCounter """ + P + """
(boot:0)> counter released = true
[testplugin] destroyInstance PlugDsp """ + P + """

No running task, ending.

""", r.task_output())
        self.assert_created_destroyed_alike(r.out, 2)
        # The instance a method sees is the one createInstance returned.
        selves = dict(re.findall(r"^\(boot:0\)> (counter|dsp) self = (0x[0-9a-f]+)$", r.out, re.M))
        created = dict(self.pointers(r.out, "createInstance"))
        self.assertEqual(selves, {"counter": created["PlugCounter"], "dsp": created["PlugDsp"]})
        self.assertEqual(r.err, "")

    def test_bad_arguments_missing_file_and_no_factory(self):
        r = self.run_script("bad_arguments.js")
        orvtest.expect_lines("""(boot:0)> loadPluginLib() threw string [ loadPluginLib() : check parameters.]
(boot:0)> loadPluginLib('plugins/') threw string [ loadPluginLib() : check parameters.]
(boot:0)> loadPluginLib(1, 'libtestplugin') = false
(boot:0)> loadPluginLib('plugins/', {}) = false
(boot:0)> ImportObject() threw string [ ImportObject() : check parameters.]
(boot:0)> ImportObject('libtestplugin') threw string [ ImportObject() : check parameters.]
(boot:0)> ImportObject('libtestplugin', 3) = false
(boot:0)> ImportObject('nolib', 'PlugCounter') = false
(boot:0)> missing file = false
(boot:0)> no GetPluginFactory = false
(boot:0)> ImportObject('libnofactory', 'PlugCounter') = false

No running task, ending.

""", r.task_output())
        # A library without "GetPluginFactory" is refused before its "setTools".
        self.assertEqual(r.err, "Error loading plugin : plugins/libmissing.so: cannot open shared object file: "
                         "No such file or directory\n")

    def test_a_cut_or_foreign_library_is_refused_before_it_is_mapped(self):
        # Copies of the test plug-in cut at these sizes (the ELF header is 64
        # bytes, the program header table ends below 1000, the loadable
        # segments run on to past 20000), and one that names another machine.
        reasons = {0: "file too short for an ELF header",
                   63: "file too short for an ELF header",
                   300: "program header table beyond the end of the file",
                   1000: "loadable segment beyond the end of the file",
                   4000: "loadable segment beyond the end of the file",
                   12000: "loadable segment beyond the end of the file"}
        with open(os.path.join(PLUGIN_DIR, "libtestplugin.so"), "rb") as f:
            whole = f.read()
        files = {"libcut%d" % n: whole[:n] for n in reasons}
        files["libforeign"] = variant(whole, "foreign")
        cases = dict(("libcut%d" % n, why) for n, why in reasons.items())
        cases["libforeign"] = "ELF file for another machine"
        with tempfile.TemporaryDirectory(prefix="orv-plugins-cut-") as tmp:
            orvtest.write_files(tmp, {"plugins/%s.so" % name: data for name, data in files.items()})
            shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), os.path.join(tmp, "plugins"))
            script = "".join('print("%s = " + loadPluginLib("plugins/", "%s"));\n' % (n, n) for n in cases)
            orvtest.write_files(tmp, {"boot.js": script + 'print("whole = " + loadPluginLib("plugins/", "libtestplugin"));\n'})
            r = orvtest.run_bounded(["-f", "boot.js"], "cut plug-ins", cwd=tmp, deadline=60)
        self.assertEqual(r.status, 0, r.dump())
        self.assertEqual(r.lines("boot:0"), ["%s = false" % n for n in cases] + ["whole = true"], r.dump())
        self.assertIn(LISTING, r.out)
        self.assertEqual(r.err, "".join("Error loading plugin : plugins/%s.so: %s\n" % (n, why)
                                        for n, why in cases.items()))

    def test_a_name_without_a_slash_is_checked_where_the_loader_would_find_it(self):
        # The name is searched in LD_LIBRARY_PATH, by default "first;:lib"
        # (the loader splits it at ';' and ':'): the folder first, the current
        # one (the empty entry), then lib. Each case puts files named libx.so
        # into these folders: "cut" is a copy of the test plug-in cut inside
        # its loadable segments, "fifo" a FIFO and "whole" the test plug-in.
        # The loader would map the cut copy (the process ends with SIGBUS) or
        # wait for ever in the FIFO's open.
        cut_why = "loadable segment beyond the end of the file"
        search = "%(tmp)s/first;:%(tmp)s/lib"
        cases = [
            # (case, LD_LIBRARY_PATH, {folder: kind of libx.so}, the name loaded, its answer,
            #  the expected standard error)
            ("cut", search, {"lib": "cut"}, "libx", "false", "Error loading plugin : %(tmp)s/lib/libx.so: " + cut_why),
            ("fifo", search, {"first": "fifo", "lib": "whole"}, "libx", "false",
             "Error loading plugin : %(tmp)s/first/libx.so: not a regular file"),
            ("cut in the current folder", search, {".": "cut", "lib": "whole"}, "libx", "false",
             "Error loading plugin : ./libx.so: " + cut_why),
            ("whole before a cut copy", search, {"first": "whole", "lib": "cut"}, "libx", "true", ""),
            # The loader passes over a file of another ELF class or machine
            # (checked against the loader itself below).
            ("another machine before a whole copy", search, {"first": "foreign", "lib": "whole"}, "libx", "true", ""),
            ("another class before a whole copy", search, {"first": "32-bit", ".": "foreign", "lib": "whole"},
             "libx", "true", ""),
            ("in no folder", search, {"lib": "whole"}, "libnowhere", "false",
             "Error loading plugin : libnowhere.so: cannot open shared object file: No such file or directory"),
            # lib named from the program's folder: the loader expands $ORIGIN.
            ("loader token", "$ORIGIN/%(lib from program)s", {"lib": "cut"}, "libx", "false",
             "Error loading plugin : libx.so: LD_LIBRARY_PATH holds a folder with a loader token"),
        ]
        with open(os.path.join(PLUGIN_DIR, "libtestplugin.so"), "rb") as f:
            whole = f.read()
        self.assertEqual(loader_takes(search, {"first": "foreign", "lib": "whole"}), "lib")
        self.assertEqual(loader_takes(search, {"first": "32-bit", ".": "foreign", "lib": "whole"}), "lib")
        script = """print("load = " + loadPluginLib("", NAME));
if (ImportObject(NAME, "PlugCounter")) print("add = " + new PlugCounter().add(2, 3));
print("went on");
"""
        program = os.path.dirname(os.path.realpath(orvtest.binary()))
        for case, search, folders, name, answer, err in cases:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="orv-plugins-search-") as tmp:
                for folder in ("first", "lib"):
                    os.mkdir(os.path.join(tmp, folder))
                for folder, kind in folders.items():
                    lib = os.path.join(tmp, folder, "libx.so")
                    if kind == "fifo":
                        os.mkfifo(lib)
                    else:
                        orvtest.write_files(tmp, {os.path.join(folder, "libx.so"): variant(whole, kind)})
                orvtest.write_files(tmp, {"boot.js": script.replace("NAME", '"%s"' % name)})
                lib_from_program = os.path.relpath(os.path.join(os.path.realpath(tmp), "lib"), program)
                where = {"tmp": tmp, "lib from program": lib_from_program}
                env = {"LD_LIBRARY_PATH": search % where}
                r = orvtest.run_bounded(["-f", "boot.js"], case, cwd=tmp, env=env, deadline=60)
                self.assertEqual(r.status, 0, r.dump())
                expected = ["load = " + answer] + (["add = 5"] if answer == "true" else []) + ["went on"]
                self.assertEqual(r.lines("boot:0"), expected, r.dump())
                self.assertEqual(r.err, err % where + "\n" if err else "", r.dump())

    def test_a_plugin_finds_its_own_library_through_origin(self):
        # libvendorplugin.so needs libvendorlib.so, which only its own folder
        # holds (its run path is $ORIGIN), loaded by each way a name names a
        # file; no descriptor of either stays open after the load.
        script = """print("load = " + loadPluginLib(FOLDER, "libvendorplugin"));
print("held " + System.exec({command: "/bin/sh",
    args: ["-c", "for f in /proc/$PPID/fd/*; do readlink $f; done | grep -c '/vendor/lib' || true"]}).stdout.trim());
"""
        cases = [
            # (case, the folder given, LD_LIBRARY_PATH)
            ("absolute folder", "%(tmp)s/vendor/", None),
            ("relative folder", "vendor/", None),
            ("name searched", "", "%(tmp)s/vendor"),
        ]
        for case, folder, search in cases:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="orv-plugins-vendor-") as tmp:
                shutil.copytree(os.path.join(PLUGIN_DIR, "vendor"), os.path.join(tmp, "vendor"))
                orvtest.write_files(tmp, {"boot.js": script.replace("FOLDER", json.dumps(folder % {"tmp": tmp}))})
                env = {"LD_LIBRARY_PATH": search % {"tmp": tmp}} if search else None
                r = orvtest.run_bounded(["-f", "boot.js"], case, cwd=tmp, env=env, deadline=60)
                self.assertEqual(r.status, 0, r.dump())
                self.assertEqual(r.lines("boot:0"), ["load = true", "held 0"], r.dump())
                self.assertIn("loadPluginLib() Name = vendor library\n", r.out, r.dump())
                self.assertEqual(r.err, "", r.dump())

    def test_a_file_replaced_at_a_loaded_name_is_loaded_anew(self):
        # vendor/libx.so is the test plug-in, then the vendor plug-in renamed
        # over it: the loader, which holds a library by that name, would hand
        # back the first one without opening the file.
        script = """print("first = " + loadPluginLib("vendor/", "libx"));
System.exec({command: "/bin/mv", args: ["vendor/libvendorplugin.so", "vendor/libx.so"]});
print("replaced = " + loadPluginLib("vendor/", "libx"));
print("again = " + loadPluginLib("vendor/", "libx"));
"""
        with tempfile.TemporaryDirectory(prefix="orv-plugins-replaced-") as tmp:
            shutil.copytree(os.path.join(PLUGIN_DIR, "vendor"), os.path.join(tmp, "vendor"))
            shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), os.path.join(tmp, "vendor", "libx.so"))
            orvtest.write_files(tmp, {"boot.js": script})
            r = orvtest.run_bounded(["-f", "boot.js"], "a replaced file", cwd=tmp, deadline=60)
        self.assertEqual(r.status, 0, r.dump())
        self.assertEqual(r.lines("boot:0"), ["first = true", "replaced = true", "again = true"], r.dump())
        self.assertEqual(re.findall(r"^loadPluginLib\(\) Name = (.*)$", r.out, re.M),
                         ["orvantis test plug-in", "vendor library", "vendor library"], r.dump())
        self.assertEqual(r.err, "", r.dump())

    def test_the_file_checked_is_the_file_loaded(self):
        # While the script loads plugins/libx.so again and again (by names
        # that differ, so that the loader cannot answer from the name of a
        # library it holds), the test puts a FIFO and the test plug-in in
        # turn in its place. A load that opened the name again after its
        # check would wait for ever in the FIFO's open, beyond any kill. The
        # loads go on until both were found a number of times (a refused
        # load is quick: a stalled swap must not end them all).
        script = """var got = {"true": 0, "false": 0}, start = timestamp(), i = 0;
for (; i < 2000 && (got["true"] < 20 || got["false"] < 20) && timestamp() - start < 60000; i++) {
    var dir = "plugins" + "/.".repeat(i % 100) + "/../plugins".repeat(Math.floor(i / 100)) + "/";
    got[loadPluginLib(dir, "libx")]++;
}
print("loads " + i + " " + JSON.stringify(got));
print("import = " + ImportObject("libx", "PlugCounter"));
"""
        with tempfile.TemporaryDirectory(prefix="orv-plugins-swap-") as tmp:
            os.mkdir(os.path.join(tmp, "plugins"))
            source = os.path.join(tmp, "plugin.so")
            shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), source)
            target = os.path.join(tmp, "plugins", "libx.so")
            os.link(source, target)
            link, fifo = os.path.join(tmp, "link.so"), os.path.join(tmp, "fifo.so")

            def swap():
                # Each rename replaces the name at once: it always names one
                # of the two.
                os.mkfifo(fifo)
                os.rename(fifo, target)
                os.link(source, link)
                os.rename(link, target)

            r, loads, got = run_swapping(tmp, script, swap, "loads while the file is swapped", 120)
        self.assertEqual(r.status, 0, r.dump())
        self.assertEqual(got["true"] + got["false"], loads, r.dump())
        # Each check found the one or the other.
        refusals = r.err.count("Error loading plugin : plugins")
        self.assertEqual(got["false"], refusals, r.dump())
        self.assertEqual(r.err.count(": not a regular file\n"), refusals, r.dump())
        self.assertTrue(got["true"] > 0 and got["false"] > 0, r.dump())
        self.assertEqual(r.value("import"), "= true", r.dump())

    def test_two_valid_plugins_swapped_at_one_name_are_told_apart(self):
        # While the script loads plugins/libx.so again and again (by names
        # that differ, so that the loader opens the file each time), the test
        # puts the test plug-in and the vendor plug-in (its library beside
        # it) in turn in its place. Both are whole: only the comparison of
        # the library the loader mapped with the file checked after the load
        # tells the load whose check saw the other file, and refuses it.
        script = """var got = {"true": 0, "false": 0}, i = 0;
for (; i < 3000; i++) {
    var dir = "plugins" + "/.".repeat(i % 100) + "/../plugins".repeat(Math.floor(i / 100)) + "/";
    got[loadPluginLib(dir, "libx")]++;
}
print("loads " + i + " " + JSON.stringify(got));
"""
        with tempfile.TemporaryDirectory(prefix="orv-plugins-swap2-") as tmp:
            shutil.copytree(os.path.join(PLUGIN_DIR, "vendor"), os.path.join(tmp, "plugins"))
            sources = [os.path.join(tmp, "test.so"), os.path.join(tmp, "plugins", "libvendorplugin.so")]
            shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), sources[0])
            target = os.path.join(tmp, "plugins", "libx.so")
            os.link(sources[0], target)
            link = os.path.join(tmp, "link.so")

            def swap():
                # Each rename replaces the name at once: it always names one
                # of the two (the other than before: a rename between two
                # links of one file does nothing).
                for source in reversed(sources):
                    os.link(source, link)
                    os.rename(link, target)

            r, loads, got = run_swapping(tmp, script, swap, "loads of two plug-ins swapped", 240)
        self.assertEqual(r.status, 0, r.dump())
        self.assertEqual(loads, 3000, r.dump())
        self.assertEqual(got["true"] + got["false"], 3000, r.dump())
        # Every refusal is the comparison's, and there are some.
        changed = re.findall(r"^Error loading plugin : plugins[/.]*(?:/\.\./plugins)*/libx\.so: "
                             r"the file changed while it was loaded$", r.err, re.M)
        self.assertEqual(len(changed), got["false"], r.dump())
        self.assertEqual(len(r.err.splitlines()), got["false"], r.dump())
        sys.stderr.write("3,000 loads of two plug-ins swapped: %d refused\n" % got["false"])
        self.assertGreater(got["false"], 0, r.dump())
        self.assertGreater(got["true"], 0, r.dump())
        names = re.findall(r"^loadPluginLib\(\) Name = (.*)$", r.out, re.M)
        self.assertEqual(len(names), got["true"], r.dump())
        self.assertEqual(set(names) - {"orvantis test plug-in", "vendor library"}, set(), r.dump())

    def test_a_library_a_plugin_needs_that_is_no_regular_file_fails_the_load(self):
        # The vendor plug-in needs libvendorlib.so, which the loader looks for
        # in LD_LIBRARY_PATH, then in the plug-in's folder (its run path is
        # $ORIGIN), in each folder first in the capability subfolders. What
        # sits at one of these names that is not a regular file ends the load
        # with a line, before the loader opens it (a FIFO would hold the
        # loader's open, and every load of the process, for good); the test
        # plug-in loads after it.
        cases = [
            # (case, LD_LIBRARY_PATH, what sits where (under the scratch folder), the refused file)
            ("FIFO found through $ORIGIN", None, {"vendor/libvendorlib.so": "fifo"}, "vendor/libvendorlib.so"),
            ("FIFO found through LD_LIBRARY_PATH", "%(tmp)s/libs", {"libs/libvendorlib.so": "fifo"},
             "%(tmp)s/libs/libvendorlib.so"),
            ("directory found through $ORIGIN", None, {"vendor/libvendorlib.so": "dir"}, "vendor/libvendorlib.so"),
        ]
        if platform.machine() == "x86_64":
            cases.append(("FIFO in a capability subfolder", None,
                          {"vendor/glibc-hwcaps/x86-64-v2/libvendorlib.so": "fifo"},
                          "vendor/glibc-hwcaps/x86-64-v2/libvendorlib.so"))
        script = """print("vendor = " + loadPluginLib("vendor/", "libvendorplugin"));
print("test = " + loadPluginLib("plugins/", "libtestplugin"));
"""
        for case, search, files, refused in cases:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="orv-plugins-needs-") as tmp:
                shutil.copytree(os.path.join(PLUGIN_DIR, "vendor"), os.path.join(tmp, "vendor"))
                os.mkdir(os.path.join(tmp, "plugins"))
                shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), os.path.join(tmp, "plugins"))
                for name, kind in files.items():
                    path = os.path.join(tmp, name)
                    if os.path.exists(path):
                        os.unlink(path)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    if kind == "fifo":
                        os.mkfifo(path)
                    else:
                        os.mkdir(path)
                orvtest.write_files(tmp, {"boot.js": script})
                env = {"LD_LIBRARY_PATH": search % {"tmp": tmp}} if search else None
                r = orvtest.run_bounded(["-f", "boot.js"], case, cwd=tmp, env=env, deadline=60)
                self.assertEqual(r.status, 0, r.dump())
                self.assertEqual(r.lines("boot:0"), ["vendor = false", "test = true"], r.dump())
                self.assertEqual(r.err, "Error loading plugin : %s: not a regular file\n" % (refused % {"tmp": tmp}),
                                 r.dump())

    def test_loads_of_a_loaded_plugin_open_no_file_and_do_not_wait_for_each_other(self):
        # 1,000 loads of the test plug-in, then 50 task starts, in one run:
        # after the first load, a load opens no file (the loader holds the
        # library by the name, and the name still names its file), and the
        # 1,000 take less time than the 50 starts.
        costs = """var t0 = timestamp(), ok = 0;
for (var i = 0; i < 1000; i++) if (loadPluginLib("plugins/", "libtestplugin")) ok++;
var loads = timestamp() - t0;
t0 = timestamp();
for (var i = 0; i < 50; i++) waitTask(createTask("empty.js"));
print("costs " + ok + " " + loads + " " + (timestamp() - t0));
"""
        # Eight tasks load at once a plug-in whose code takes 10 ms a load;
        # they take about as long as one of them alone, not eight times.
        # The tasks wait at a gate until all are started.
        together = """MBoxCreate("gate");
var t0 = timestamp();
waitTask(createTask("loader.js"));
var alone = timestamp() - t0, ids = [];
for (var i = 0; i < 8; i++) ids.push(createTask("loader.js", "gated"));
t0 = timestamp();
for (var i = 0; i < 8; i++) MBoxPost("gate", "go");
for (var i = 0; i < 8; i++) waitTask(ids[i]);
print("together " + alone + " " + (timestamp() - t0));
"""
        loader = """if (argc() > 0) MBoxPopWait("gate", 60000);
var ok = 0;
for (var i = 0; i < 10; i++) if (loadPluginLib("plugins/", "libtestplugin")) ok++;
print("loaded " + ok);
"""
        with tempfile.TemporaryDirectory(prefix="orv-plugins-costs-") as tmp:
            os.mkdir(os.path.join(tmp, "plugins"))
            plugin = os.path.join(tmp, "plugins", "libtestplugin.so")
            shutil.copy(os.path.join(PLUGIN_DIR, "libtestplugin.so"), plugin)
            orvtest.write_files(tmp, {"costs.js": costs, "together.js": together, "loader.js": loader,
                                      "empty.js": "var x = 1;\n"})
            with OpenCounter(plugin) as opens:
                r = orvtest.run_bounded(["-f", "costs.js"], "1,000 loads", cwd=tmp, deadline=120)
                opened = opens.count()
            self.assertEqual(r.status, 0, r.dump())
            ok, loads, starts = map(int, (r.value("costs") or "0 0 0").split())
            self.assertEqual(ok, 1000, r.dump())
            # The first load: the check's open and the loader's.
            self.assertLessEqual(opened, 2, r.dump())
            sys.stderr.write("1,000 loads %d ms, 50 task starts %d ms, plug-in opened %d times\n"
                             % (loads, starts, opened))
            self.assertLess(loads, starts, r.dump())
            r = orvtest.run_bounded(["-f", "together.js"], "loads at once", cwd=tmp,
                                    env={"TESTPLUGIN_NAME_MS": "10"}, deadline=120)
            self.assertEqual(r.status, 0, r.dump())
            self.assertEqual(r.out.count("loaded 10\n"), 9, r.dump())
            alone, together_ms = map(int, (r.value("together") or "0 0").split())
            sys.stderr.write("10 loads: one task %d ms, eight at once %d ms\n" % (alone, together_ms))
            self.assertGreaterEqual(alone, 100, r.dump())
            self.assertLess(together_ms, 3 * alone, r.dump())

    def test_directory_and_name_are_joined_without_separator(self):
        r = self.run_script("path_joining.js")
        orvtest.expect_lines(LISTING + """
(boot:0)> no slash = true
(boot:0)> no slash, missing = false
""" + LISTING + """
(boot:0)> slash = true

No running task, ending.

""", r.task_output())
        self.assertEqual(r.err, "Error loading plugin : ./pluginslibnofactory.so: cannot open shared object file: "
                         "No such file or directory\n")

    def test_reloading_a_name_keeps_earlier_classes_working(self):
        r = self.run_script("reload.js")
        orvtest.expect_lines(LISTING + """
(boot:0)> first load = true
(boot:0)> import = true
[testplugin] createInstance PlugCounter """ + P + """
(boot:0)> a.add = 2
""" + LISTING + """
(boot:0)> second load = true
(boot:0)> import again = true
(boot:0)> import PlugDsp = true
[testplugin] createInstance PlugCounter """ + P + """
(boot:0)> a.add = 5
(boot:0)> b.add = 4
{{...}}
(boot:0)> dsp peak = 3
{{...}}
No running task, ending.

""", r.task_output())
        self.assert_created_destroyed_alike(r.out, 4)

    def test_a_library_loaded_again_after_its_replacement_has_its_tools(self):
        r = self.run_script("reload_again.js")
        out = r.task_output()
        for line in ["(boot:0)> load = true",
                     "(boot:0)> replace = true",
                     "(boot:0)> load again = true",
                     "(boot:0)> import = true",
                     "(boot:0)> add = 5",
                     "(boot:0)> addInt = 4",
                     "(boot:0)> setLabel = back"]:
            self.assertIn(line + "\n", out)
        self.assert_created_destroyed_alike(r.out, 1)
        self.assertEqual(r.err, "")

    def test_second_task_importing_a_class_gets_it_too(self):
        r = self.run_script("two_tasks.js")
        out = r.task_output()
        for line in ["(boot:0)> A import = true",
                     "(task:1)> B before import = undefined",
                     "(task:1)> B import = true",
                     "(task:1)> B import again = true",
                     "(task:1)> B has PlugCounter = function",
                     "(task:1)> B add = 10",
                     "(task:1)> B import PlugDsp = true",
                     "(task:1)> B peak = 9",
                     "(boot:0)> A add after B = 2",
                     "(boot:0)> A sees PlugDsp = undefined"]:
            self.assertIn(line + "\n", out)
        a = re.search(r"^\(boot:0\)> A self = (0x[0-9a-f]+)$", out, re.M).group(1)
        b = re.search(r"^\(task:1\)> B self = (0x[0-9a-f]+)$", out, re.M).group(1)
        self.assertNotEqual(a, b)
        self.assert_created_destroyed_alike(r.out, 4)
        self.assertEqual(r.err, "")

    def test_objects_are_finalised_when_released(self):
        r = self.run_script("gc_finalise.js")
        lines = [l for l in r.task_output().split("\n") if "Instance" in l or "made" in l or "released" in l]
        self.assertEqual(len(lines), 12, r.out)
        for i in range(3):
            made, created, destroyed, released = (lines[4 * i + 1], lines[4 * i], lines[4 * i + 2],
                                                  lines[4 * i + 3])
            ptr = created.split()[-1]
            self.assertEqual(created, "[testplugin] createInstance PlugDsp " + ptr)
            self.assertEqual(made, "(boot:0)> made " + ptr)
            self.assertEqual(destroyed, "[testplugin] destroyInstance PlugDsp " + ptr)
            self.assertEqual(released, "(boot:0)> released %d" % i)

    def test_held_queue_outlives_its_deletion_by_another_task(self):
        r = self.run_script("held_queue.js")
        lines = [l for l in r.task_output().split("\n") if l.startswith("(")]
        self.assertEqual(lines, ["(boot:0)> load = true",
                                 "(boot:0)> import = true",
                                 "(boot:0)> hold = true",
                                 "(boot:0)> feed before = true",
                                 "(task:1)> deleted = true",
                                 "(task:1)> recreated",
                                 "(boot:0)> feed after = true",
                                 "(boot:0)> feed again = true",
                                 "(boot:0)> drain = 3",
                                 # The blocks went into the queue the plug-in holds, not the new one.
                                 "(boot:0)> new queue empty = false",
                                 "(boot:0)> drain after letGo = 0"], r.out)
        self.assertEqual(r.err, "")

    def test_exception_in_set_tools_is_ignored(self):
        r = self.run_script("path_joining.js", env={"TESTPLUGIN_SETTOOLS_THROWS": "1"})
        self.assertIn("(boot:0)> no slash = true\n", r.out)
        self.assertIn("(boot:0)> slash = true\n", r.out)


if __name__ == "__main__":
    unittest.main()
