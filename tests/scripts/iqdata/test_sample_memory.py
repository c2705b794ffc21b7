#!/usr/bin/python3
"""Sample buffers of all tasks share one budget (ORVANTIS_SAMPLE_MEMORY): an
allocation beyond it fails like one the system refuses, and freed buffers
give their room back."""
import os
import tempfile
import unittest

import orvtest

MiB = 1 << 20
# Each IQData of 4194304 samples takes 32 MiB, a FloatData of 8388608 32 MiB.
SCRIPT = """
var a = new IQData(), b = new IQData(), c = new IQData(), f = new FloatData("f");
print("a ", a.setLength(4194304));
print("b ", b.setLength(4194304));
print("c over the budget ", c.setLength(4194304));
print("f over the budget ", f.setLength(8388608));
print("c small ", c.setLength(1024));
print("copy over the budget ", a.part(0, 4194304).getLength());
a = null;
Duktape.gc();
print("c once a is gone ", c.setLength(4194304));
print("b grows past the budget ", b.setLength(8388608), " ", b.getLength());
"""
EXPECTED = """(boot:0)> a 4194304.000000
(boot:0)> b 4194304.000000
(boot:0)> c over the budget 0.000000
(boot:0)> f over the budget 0.000000
(boot:0)> c small 1024.000000
(boot:0)> copy over the budget 0.000000
(boot:0)> c once a is gone 4194304.000000
(boot:0)> b grows past the budget 4194304.000000 4194304.000000

No running task, ending.

"""
# The same budget across tasks: the child's buffer does not fit beside the parent's.
PARENT = """
var a = new IQData();
print("parent ", a.setLength(8388608));
waitTask(createTask("child.js"));
a = null;
Duktape.gc();
waitTask(createTask("child.js"));
"""
CHILD = 'print("child ", new IQData().setLength(8388608));\n'


class SampleMemory(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        for name, text in (("budget.js", SCRIPT), ("parent.js", PARENT), ("child.js", CHILD)):
            with open(os.path.join(self.tmp.name, name), "w") as f:
                f.write(text)

    def tearDown(self):
        self.tmp.cleanup()

    def test_allocations_beyond_the_budget_fail(self):
        for budget in ("80M", str(80 * MiB), "81920k"):
            with self.subTest(budget=budget):
                r = orvtest.run(["-f", "budget.js"], cwd=self.tmp.name, env={"ORVANTIS_SAMPLE_MEMORY": budget})
                self.assertEqual(r.status, 0, r.err)
                orvtest.expect_lines(EXPECTED, r.task_output())
                self.assertEqual(r.err, "")

    def test_tasks_share_the_budget(self):
        r = orvtest.run(["-f", "parent.js"], cwd=self.tmp.name, env={"ORVANTIS_SAMPLE_MEMORY": "100M"})
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines("(boot:0)> parent 8388608.000000\n(task:1)> child 0.000000\n"
                             "(task:2)> child 8388608.000000\n\nNo running task, ending.\n\n", r.task_output())

    def test_unreadable_setting_keeps_the_default(self):
        r = orvtest.run(["-f", "child.js"], cwd=self.tmp.name, env={"ORVANTIS_SAMPLE_MEMORY": "lots"})
        self.assertEqual(r.status, 0, r.err)
        self.assertRegex(r.err, r'^ORVANTIS_SAMPLE_MEMORY="lots" is not a size; sample buffers may take \d+ bytes\.\n$')
        self.assertIn("(boot:0)> child 8388608.000000\n", r.out)


if __name__ == "__main__":
    unittest.main()
