#!/usr/bin/python3
"""A task that exhausts its heap budget ends alone: the others go on and the
program still ends normally."""
import os
import re
import tempfile
import unittest

import orvtest

BOOT = ('var hog = createTask("hog.js");\n'
        'var steady = createTask("steady.js");\n'
        'print("started ", hog, " ", steady);\n')
# Grows until the sandbox refuses; the error is not caught.
HOG = ('var keep = [];\n'
       'while (true) keep.push(new Array(50000).join("x") + keep.length);\n')
STEADY = ('for (var i = 0; i < 5; i++) { sleep(60); }\n'
          'var big = new Uint8Array(8 * 1024 * 1024);\n'
          'print("steady done ", big.length);\n')
# One request larger than the whole budget, caught by the script.
SINGLE = ('try { var u = new Uint8Array(40 * 1024 * 1024); print("allocated?"); }\n'
          'catch (e) { print("caught ", e instanceof Error); }\n'
          'var ok = new Uint8Array(16 * 1024 * 1024); print("still works ", ok.length);\n')
# The same request, each larger than the whole budget, tried in a catching
# loop: the engine retries each one after each of its collections.
TRIES = 50
RETRIED = ('var n = 0;\n'
           'for (var k = 0; k < %d; k++) { try { var s = "x".repeat(40 * 1024 * 1024); } catch (e) { n++; } }\n'
           'print("caught ", n);\n' % TRIES)


class HeapBudget(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        for name, text in (("boot.js", BOOT), ("hog.js", HOG), ("steady.js", STEADY), ("single.js", SINGLE),
                           ("retried.js", RETRIED)):
            with open(os.path.join(self.tmp.name, name), "w") as f:
                f.write(text)

    def tearDown(self):
        self.tmp.cleanup()

    def test_exhausted_task_ends_alone(self):
        r = orvtest.run(["-f", "boot.js"], cwd=self.tmp.name, timeout=300)
        self.assertEqual(r.status, 0, r.err[-2000:])
        self.assertRegex(r.err, r"Sandbox maximum allocation size reached, \d+ requested in sandbox_(re)?alloc\n")
        ends = re.findall(r"\nTask (\d+) \[(\w+)\] unexpected end: (.*)\n", r.err)
        self.assertEqual(len(ends), 1, r.err[-2000:])
        self.assertEqual(ends[0][:2], ("1", "task"))
        self.assertNotIn("FATAL", r.err)
        orvtest.expect_lines("(boot:0)> started 1.000000 2.000000\n"
                             "(task:2)> steady done 8388608.000000\n"
                             "\nNo running task, ending.\n\n", r.task_output())

    def test_single_request_over_the_budget(self):
        r = orvtest.run(["-f", "single.js"], cwd=self.tmp.name, timeout=300)
        self.assertEqual(r.status, 0, r.err[-2000:])
        # The buffer's bytes plus the engine's small header for it.
        sizes = re.findall(r"Sandbox maximum allocation size reached, (\d+) requested in sandbox_alloc\n", r.err)
        self.assertTrue(sizes, r.err)
        self.assertTrue(all(41943040 <= int(s) < 41943040 + 256 for s in sizes), sizes)
        self.assertNotIn("unexpected end", r.err)
        orvtest.expect_lines("(boot:0)> caught TRUE\n(boot:0)> still works 16777216.000000\n"
                             "\nNo running task, ending.\n\n", r.task_output())

    def test_one_line_for_a_request_tried_again_and_again_then_a_count(self):
        # Each request printed eleven lines: its own and one for each of the
        # engine's ten retries; then one line for each try of the script.
        r = orvtest.run(["-f", "retried.js"], cwd=self.tmp.name, timeout=300)
        self.assertEqual(r.status, 0, r.err[-2000:])
        sizes = re.findall(r"Sandbox maximum allocation size reached, (\d+) requested in sandbox_alloc\n", r.err)
        self.assertEqual(len(sizes), 1, r.err[-2000:])
        self.assertTrue(41943040 <= int(sizes[0]) < 41943040 + 256, sizes)
        self.assertIn("Sandbox maximum allocation size reached %d more times\n" % (TRIES - 1), r.err)
        self.assertEqual(r.err.count("\n"), 2, r.err[-2000:])
        orvtest.expect_lines("(boot:0)> caught %d.000000\n\nNo running task, ending.\n\n" % TRIES, r.task_output())


if __name__ == "__main__":
    unittest.main()
