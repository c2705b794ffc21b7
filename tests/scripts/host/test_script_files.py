#!/usr/bin/python3
"""What a task's script may be: a regular file (or a download), never a FIFO
or a device that would block the reader; and reading a script never stops
the other tasks from starting theirs."""
import http.server
import os
import tempfile
import threading
import unittest

import orvtest

SIG = "SourceCode* LocalSourceLoader::loadFile(char*)"
# Far below the 300 s of ctest: a run that blocks fails here, with its name.
DEADLINE = 60


class ScriptFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def run_bounded(self, args, what):
        return orvtest.run_bounded(args, what, cwd=self.dir, deadline=DEADLINE)

    def test_fifo_and_device_scripts_are_refused_at_once(self):
        os.mkfifo(os.path.join(self.dir, "pipe.js"))
        os.mkfifo(os.path.join(self.dir, "pipe.tar"))  # an archive name goes to the archive reader
        self.write("boot.js",
                   'print("task " + createTask("pipe.js"));\n'
                   'print("archive " + createTask("pipe.tar"));\n'
                   'print("device " + createTask("/dev/zero"));\n'
                   'print("load " + load("pipe.js"));\n'
                   'var child = createTask("child.js");\n'
                   'waitTask(child);\n'
                   'print("still here " + child);\n')
        self.write("child.js", 'print("child runs");\n')
        r = self.run_bounded(["-f", "boot.js"], "createTask() and load() of a FIFO")
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines("(boot:0)> task -1\n"
                             "(boot:0)> archive -1\n"
                             "(boot:0)> device -1\n"
                             "(boot:0)> load false\n"
                             "(task:4)> child runs\n"
                             "(boot:0)> still here 4\n"
                             "\nNo running task, ending.\n\n", r.task_output())
        pipe = os.path.join(self.dir, "pipe.js")
        self.assertEqual(r.err.count("%s Error opening file [%s]: not a regular file\n" % (SIG, pipe)), 2, r.err)
        self.assertIn("%s Error opening file [/dev/zero]: not a regular file\n" % SIG, r.err)

    def test_fifo_as_the_boot_script(self):
        os.mkfifo(os.path.join(self.dir, "boot.js"))
        r = self.run_bounded([], "a FIFO as the boot script")
        self.assertEqual(r.status, 1, r.err)
        self.assertEqual(r.err, "%s Error opening file [boot.js]: not a regular file\n"
                                "Error : [boot.js] not found.\n" % SIG)

    def test_two_tasks_download_their_scripts_at_once(self):
        """Each request is answered only once the other one has arrived too:
        when one download held the other task's start back, the first would
        run into its time-out and that task would not start."""
        arrived = threading.Condition()
        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with arrived:
                    seen.append(self.path)
                    arrived.notify_all()
                    arrived.wait_for(lambda: len(seen) >= 2, timeout=DEADLINE)
                body = ('print("remote %s");\n' % self.path.strip("/")).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        with orvtest.Server(Handler) as server:
            self.write("boot.js",
                       'createTask("other.js");\n'
                       'print("a " + (createTask("%s") > 0));\n' % server.url("a.js"))
            self.write("other.js", 'print("b " + (createTask("%s") > 0));\n' % server.url("b.js"))
            r = self.run_bounded(["-f", "boot.js"], "two downloads at once")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(sorted(seen), ["/a.js", "/b.js"], r.err)
        out = r.task_output()
        for line in ("(boot:0)> a true", "(task:1)> b true", "> remote a", "> remote b"):
            self.assertIn(line, out, r.out + r.err)
        self.assertNotIn("Error opening file", r.err)


if __name__ == "__main__":
    unittest.main()
