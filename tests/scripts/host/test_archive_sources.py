#!/usr/bin/python3
"""Scripts in archives (tar.gz and zip, local and downloaded), made at test time."""
import io
import os
import tarfile
import tempfile
import unittest
import zipfile

import orvtest

END = "\nNo running task, ending.\n\n"

BOOT = ('print("archive boot");\n'
        'print("lib ", load("lib/util.js"), " ", util);\n'
        'print("missing entry ", load("lib/none.js"));\n'
        # An archive task uses names unchanged: this starts the LOCAL child.js.
        'var t = createTask("child.js", "arg");\n'
        'waitTask(t);\n'
        'print("done");\n')
ENTRIES = {
    "boot.js": BOOT,
    "lib/util.js": 'var util = "util from archive";',
    "child.js": 'print("archive child: wrong");',
}


def make_archive(path, entries):
    """Writes a .tar.gz or .zip archive of the {name: text} entries."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in entries.items():
                z.writestr(name, text)
    else:
        with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as t:
            for name, text in entries.items():
                data = text.encode() if isinstance(text, str) else text
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))


class ArchiveSources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        with open(os.path.join(self.dir, "child.js"), "w") as f:
            f.write('print("local child ", argv(0));')

    def tearDown(self):
        self.tmp.cleanup()

    def expected(self):
        return ("(boot:0)> archive boot\n"
                "(boot:0)> lib TRUE util from archive\n"
                "(boot:0)> missing entry FALSE\n"
                "(task:1)> local child arg\n"
                "(boot:0)> done\n" + END)

    def test_local_archives(self):
        for name in ("scripts.tar.gz", "scripts.zip"):
            with self.subTest(name=name):
                make_archive(os.path.join(self.dir, name), ENTRIES)
                r = orvtest.run(["-f", name], cwd=self.dir)
                self.assertEqual(r.status, 0, r.err)
                orvtest.expect_lines(self.expected(), r.task_output())
                self.assertEqual(r.err, "")

    def test_entries_with_names_the_c_locale_cannot_convert(self):
        # Such a name gives a warning, not an error: the entries after it are found.
        entries = {"données/é.txt": "texte", "boot.js": 'print("boot ", load("lib/util.js"), " ", util);',
                   "lib/util.js": 'var util = "u";'}
        for name in ("names.tar.gz", "names.zip"):
            with self.subTest(name=name):
                make_archive(os.path.join(self.dir, name), entries)
                r = orvtest.run(["-f", name], cwd=self.dir)
                self.assertEqual(r.status, 0, r.err)
                orvtest.expect_lines("(boot:0)> boot TRUE u\n" + END, r.task_output())

    def test_archive_without_a_top_level_boot_js(self):
        for kind in ("tar.gz", "zip"):
            for entry in ("./boot.js", "dir/boot.js"):
                with self.subTest(kind=kind, entry=entry):
                    name = "nomain_%s.%s" % (entry.replace("/", "_").replace(".", ""), kind)
                    make_archive(os.path.join(self.dir, name), {entry: 'print("should not run");'})
                    r = orvtest.run(["-f", name], cwd=self.dir)
                    self.assertEqual(r.status, 0)
                    self.assertEqual(r.err, "Error : [%s] not found.\n" % name)
                    self.assertNotIn("should not run", r.out)
                    self.assertNotIn("No running task", r.out)

    def test_downloaded_archive(self):
        www = os.path.join(self.dir, "www")
        os.makedirs(www)
        make_archive(os.path.join(www, "remote.tar.gz"), ENTRIES)
        with orvtest.FileServer(www) as server:
            r = orvtest.run(["-f", server.url("remote.tar.gz")], cwd=self.dir)
            self.assertEqual(r.status, 0, r.err)
            orvtest.expect_lines(self.expected(), r.task_output())
            # An archive that is not there downloads nothing: no main script.
            r = orvtest.run(["-f", server.url("absent.zip")], cwd=self.dir)
            self.assertEqual(r.status, 0)
            self.assertEqual(r.err, "Error : [%s] not found.\n" % server.url("absent.zip"))


if __name__ == "__main__":
    unittest.main()
