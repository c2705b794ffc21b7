#!/usr/bin/python3
"""Compiled bytecode (first byte 0xBF) runs only when it comes from a local
file; the same bytes downloaded are compiled as source (and fail)."""
import os
import subprocess
import tempfile
import unittest

import orvtest
from test_archive_sources import make_archive

SOURCE = 'var answer = 6 * 7;\nprint("from bytecode ", answer, " ", typeof getTID);\n'


class Bytecode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        src = os.path.join(cls.dir, "program.js")
        with open(src, "w") as f:
            f.write(SOURCE)
        cls.bc = os.path.join(cls.dir, "program.bc")
        dump = os.path.join(orvtest.build_dir(), "tests", "dukdump")
        subprocess.run([dump, src, cls.bc], check=True)
        with open(cls.bc, "rb") as f:
            cls.bytes = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_dump_starts_with_the_marker(self):
        self.assertGreater(len(self.bytes), 1)
        self.assertEqual(self.bytes[0], 0xBF)

    def test_local_file_loads_as_bytecode(self):
        r = orvtest.run(["-f", self.bc], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines("(boot:0)> from bytecode 42.000000 function\n\nNo running task, ending.\n\n",
                             r.task_output())
        self.assertEqual(r.err, "")

    def test_bytecode_in_a_local_archive_loads(self):
        path = os.path.join(self.dir, "bc.tar.gz")
        make_archive(path, {"boot.js": self.bytes})
        r = orvtest.run(["-f", path], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        self.assertIn("(boot:0)> from bytecode 42.000000 function\n", r.out)

    def test_downloaded_bytes_are_compiled_as_source(self):
        www = os.path.join(self.dir, "www")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "program.bc"), "wb") as f:
            f.write(self.bytes)
        make_archive(os.path.join(www, "bc.tar.gz"), {"boot.js": self.bytes})
        with orvtest.FileServer(www) as server:
            for name in ("program.bc", "bc.tar.gz"):
                with self.subTest(name=name):
                    r = orvtest.run(["-f", server.url(name)], cwd=self.dir)
                    self.assertEqual(r.status, 0, r.err)
                    self.assertNotIn("from bytecode", r.out)
                    self.assertRegex(r.err, r"\nTask 0 \[boot\] unexpected end: SyntaxError: ")
                    self.assertIn("\nNo running task, ending.\n", r.out)


if __name__ == "__main__":
    unittest.main()
