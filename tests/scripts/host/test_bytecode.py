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
# Inner functions, closures, formals, string and number constants.
NESTED = (
    'function outer(a, b) {\n'
    '  var scale = 2.5, label = "inner";\n'
    '  function inner(c) { return function (d) { return label + ":" + (a + b + c + d) * scale; }; }\n'
    '  return inner(3)(4);\n'
    '}\n'
    'var table = [1, 2, 3].map(function (x) { return x * x; });\n'
    'print("nested ", outer(1, 2), " ", table.join(","));\n')


class Bytecode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        src = os.path.join(cls.dir, "program.js")
        with open(src, "w") as f:
            f.write(SOURCE)
        cls.bc = os.path.join(cls.dir, "program.bc")
        cls.bytes = cls.dump(src, cls.bc)
        nested = os.path.join(cls.dir, "nested.js")
        with open(nested, "w") as f:
            f.write(NESTED)
        cls.nested_bc = os.path.join(cls.dir, "nested.bc")
        cls.nested = cls.dump(nested, cls.nested_bc)

    @staticmethod
    def dump(src, out):
        subprocess.run([os.path.join(orvtest.build_dir(), "tests", "dukdump"), src, out], check=True)
        with open(out, "rb") as f:
            return f.read()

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

    def test_nested_functions_load(self):
        r = orvtest.run(["-f", self.nested_bc], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines("(boot:0)> nested inner:25 1,4,9\n\nNo running task, ending.\n\n", r.task_output())
        self.assertEqual(r.err, "")

    def damaged_dumps(self):
        """(label, bytes): dumps cut short, grown, or with counts and lengths
        that do not fit their size."""
        b, n = self.bytes, self.nested
        cases = [("marker and one byte", b"\xbf\x00"),
                 ("marker and a few bytes", b"\xbf\x00\x00\x00\x10\x00\x00"),
                 ("header only", b[:29]),
                 ("cut in the middle", b[:len(b) // 2]),
                 ("last byte missing", b[:-1]),
                 ("a byte too many", b + b"\x00"),
                 ("nested, cut in an inner function", n[:len(n) // 2]),
                 ("nested, last byte missing", n[:-1])]
        # Cut at every byte of the first 64 and of the last 64.
        cases += [("cut to %d bytes" % k, n[:k]) for k in list(range(2, 64)) + list(range(len(n) - 64, len(n)))]
        huge = bytearray(b)
        huge[1:5] = b"\x7f\xff\xff\xff"  # instruction count
        cases.append(("instruction count beyond the data", bytes(huge)))
        consts = bytearray(b)
        consts[5:9] = b"\x10\x00\x00\x00"  # constant count
        cases.append(("constant count beyond the data", bytes(consts)))
        return cases

    def test_damaged_dumps_are_refused_with_the_loader_error(self):
        for label, data in self.damaged_dumps():
            with self.subTest(label=label):
                path = os.path.join(self.dir, "damaged.bc")
                with open(path, "wb") as f:
                    f.write(data)
                r = orvtest.run(["-f", path], cwd=self.dir)
                self.assertEqual(r.status, 1, r.err)
                self.assertEqual(r.err, "\nTask 0 [boot] unexpected end: TypeError: invalid bytecode\n")
                orvtest.expect_lines("\nNo running task, ending.\n\n", r.task_output())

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
                    self.assertEqual(r.status, 1, r.err)
                    self.assertNotIn("from bytecode", r.out)
                    self.assertRegex(r.err, r"\nTask 0 \[boot\] unexpected end: SyntaxError: ")
                    self.assertIn("\nNo running task, ending.\n", r.out)


if __name__ == "__main__":
    unittest.main()
