#!/usr/bin/python3
"""The start-up line " Disk free space : x % " shows the free space of the
file system that holds the program, however the program was started: by a
path, or by its bare name found through PATH."""
import os
import re
import subprocess
import tempfile
import unittest

import orvtest

DEADLINE = 60
LINE = re.compile(r"^ Disk free space : (\d+\.\d) % $", re.M)


def expected_free(path):
    """The free share of the file system in percent, as the system reports it
    (blocks free, the reserved ones included, of all blocks)."""
    st = os.statvfs(path)
    return 100.0 * st.f_bfree / st.f_blocks


class DiskLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        with open(os.path.join(self.tmp.name, "boot.js"), "w") as f:
            f.write("1;\n")
        self.binary = orvtest.binary()

    def tearDown(self):
        self.tmp.cleanup()

    def shown(self, argv, path_dir=None):
        env = {"PATH": path_dir + os.pathsep + os.environ.get("PATH", "")} if path_dir else None
        try:
            p = subprocess.run(argv, cwd=self.tmp.name, env=orvtest.environment(env), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end within %d s" % (argv, DEADLINE))
        out = p.stdout.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, p.stderr)
        m = LINE.search(out)
        self.assertIsNotNone(m, out)
        return float(m.group(1))

    def test_free_space_of_the_programs_file_system(self):
        want = expected_free(self.binary)
        # The program's own name, found through PATH (no slash in argument 0),
        # started in a directory that holds no file of that name.
        through_path = self.shown([os.path.basename(self.binary), "-f", "boot.js"],
                                  path_dir=os.path.dirname(self.binary))
        by_path = self.shown([self.binary, "-f", "boot.js"])
        # Shown to a tenth, and other programs may write meanwhile: 0.15 either way.
        self.assertAlmostEqual(through_path, want, delta=0.15)
        self.assertAlmostEqual(by_path, want, delta=0.15)


if __name__ == "__main__":
    # A skip inside unittest.main ends with status 0, which ctest would count
    # as passed: it is decided here and ends with the skip status.
    if expected_free(orvtest.binary()) > 99.9:
        orvtest.skip("the program's file system is empty: 100.0 would be right")
    unittest.main()
