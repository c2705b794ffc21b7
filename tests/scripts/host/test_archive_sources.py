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
                    self.assertEqual(r.status, 1)
                    self.assertEqual(r.err, "Error : [%s] not found.\n" % name)
                    self.assertNotIn("should not run", r.out)
                    self.assertNotIn("No running task", r.out)

    def write_lying_tar(self, name, claimed, data):
        """An uncompressed tar whose boot.js header claims `claimed` bytes while
        the archive holds only `data` (and its padding to the tar block)."""
        info = tarfile.TarInfo("boot.js")
        info.size = claimed
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(info.tobuf(format=tarfile.GNU_FORMAT))
            f.write(data + b"\0" * (-len(data) % 512))

    def test_entry_larger_than_a_task_heap_is_refused_without_allocating_it(self):
        for claimed in (3 << 30, 4 << 30, 64 << 30, (32 << 20) + 1):
            with self.subTest(claimed=claimed):
                name = "lying_%d.tar" % claimed
                self.write_lying_tar(name, claimed, b'print("should not run");')
                r = orvtest.run_measured(["-f", name], cwd=self.dir, timeout=120)
                self.assertEqual(r.status, 1, r.err)
                self.assertEqual(r.err, "SourceCode* ArchiveSourceLoader::readEntry(char*) Error reading entry "
                                        "[boot.js]: %d bytes, more than the 33554432 bytes of a task heap\n"
                                        "Error : [%s] not found.\n" % (claimed, name))
                self.assertNotIn("should not run", r.out)
                # Far below what the header claims (the sanitizer build included).
                self.assertLess(r.peak_rss_kb, 1 << 20, "peak resident memory %d KiB" % r.peak_rss_kb)

    def test_entry_holding_less_than_its_header_claims(self):
        # The text is what the archive holds, not the claimed size filled up.
        script = b'print("holds ", 7 * 6);\n'
        self.write_lying_tar("short.tar", 1 << 20, script.ljust(512, b" "))
        r = orvtest.run_measured(["-f", "short.tar"], cwd=self.dir, timeout=120)
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines("(boot:0)> holds 42.000000\n" + END, r.task_output())

    def test_large_entry_is_read_whole(self):
        # Read in many pieces of the reader, and run whole.
        body = b'print("big");\n' + b"//" + b"x" * (8 << 20) + b"\n"
        make_archive(os.path.join(self.dir, "big.tar.gz"), {"boot.js": body})
        r = orvtest.run(["-f", "big.tar.gz"], cwd=self.dir, timeout=120)
        self.assertEqual(r.status, 0, r.err)
        self.assertIn("(boot:0)> big\n", r.out)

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
            self.assertEqual(r.status, 1)
            self.assertEqual(r.err, "Error : [%s] not found.\n" % server.url("absent.zip"))


if __name__ == "__main__":
    unittest.main()
