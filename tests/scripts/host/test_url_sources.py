#!/usr/bin/python3
"""Scripts downloaded over HTTP: the boot script, load() and createTask() of
URLs, the body size limit, URLs with credentials in messages, and local
names with "http" in them, which are read as files."""
import os
import tarfile
import tempfile
import unittest

import orvtest

SIG = "char* VMSystem::performHTTPRequest(char*, char*, long int, long int*)"
LIMIT = 262142


def write(directory, name, text):
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def padded(script, size):
    """The script followed by a comment that makes it exactly `size` bytes."""
    head = script + "\n//"
    return head + "x" * (size - len(head))


class UrlSources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.www = os.path.join(self.tmp.name, "www")
        self.cwd = os.path.join(self.tmp.name, "cwd")
        os.makedirs(self.www)
        os.makedirs(self.cwd)
        self.server = orvtest.FileServer(self.www).__enter__()

    def tearDown(self):
        self.server.__exit__(None, None, None)
        self.tmp.cleanup()

    def run_url(self, url, timeout=60):
        return orvtest.run(["-f", url], cwd=self.cwd, timeout=timeout)

    def test_boot_script_library_and_child_from_urls(self):
        write(self.www, "lib/util.js", 'var util = "util from url";')
        write(self.www, "child.js", 'print("url child ", argc(), " ", argv(0));')
        write(self.www, "boot.js",
              'print("url boot");\n'
              'print(load("%s"), " ", util);\n'
              'var t = createTask("%s", "arg");\n'
              'waitTask(t);\n'
              'print("child id ", t);\n'
              # A download gives no base directory: relative names stay relative
              # to the working directory.
              'waitTask(createTask("local_child.js"));\n'
              % (self.server.url("lib/util.js"), self.server.url("child.js")))
        write(self.cwd, "local_child.js", 'print("local child");')
        r = self.run_url(self.server.url("boot.js"))
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines(
            "(boot:0)> url boot\n"
            "(boot:0)> TRUE util from url\n"
            "(task:1)> url child 1.000000 arg\n"
            "(boot:0)> child id 1.000000\n"
            "(task:2)> local child\n"
            "\nNo running task, ending.\n\n", r.task_output())
        self.assertIn(" Loading : [%s]\n" % self.server.url("boot.js"), r.out)
        self.assertEqual(r.err, "")

    def test_credentials_never_appear_in_messages(self):
        secret = "s3cr3t-pw"
        auth = "alice:" + secret
        write(self.www, "boot.js",
              'print("with credentials");\n'
              'print("missing lib ", load("%s"));\n'
              'print("throwing lib ", load("%s"));\n'
              'print("missing child ", createTask("%s"));\n'
              'print("closed port child ", createTask("%s"));\n'
              % (self.server.url("nope.js", auth), self.server.url("throws.js", auth),
                 self.server.url("nochild.js", auth),
                 "http://%s@127.0.0.1:%d/x.js" % (auth, orvtest.closed_port())))
        write(self.www, "throws.js", 'var x = 1; throw "thrown by lib";')
        r = self.run_url(self.server.url("boot.js", auth))
        self.assertEqual(r.status, 0, r.err)
        self.assertNotIn(secret, r.out)
        self.assertNotIn(secret, r.err)
        self.assertNotIn("alice", r.out + r.err)
        self.assertIn(" Loading : [%s]\n" % self.server.url("boot.js"), r.out)
        orvtest.expect_lines(
            "(boot:0)> with credentials\n"
            "(boot:0)> missing lib FALSE\n"
            "(boot:0)> throwing lib FALSE\n"
            "(boot:0)> missing child -1.000000\n"
            "(boot:0)> closed port child -1.000000\n"
            "\nNo running task, ending.\n\n", r.task_output())
        self.assertIn("Error while processing load('%s') : \n ... : thrown by lib\n"
                      % self.server.url("throws.js"), r.err)
        # A 404 of a script name falls back to a local file of that name.
        self.assertIn("SourceCode* LocalSourceLoader::loadFile(char*) Error opening file [%s]: "
                      "No such file or directory\n" % self.server.url("nochild.js"), r.err)
        self.assertRegex(r.err, r"%s error: unable to request data from \[http://127\.0\.0\.1:\d+/x\.js\]\n"
                         % r"char\* VMSystem::performHTTPRequest\(char\*, char\*, long int, long int\*\)")

    def test_missing_boot_url_with_credentials(self):
        url = self.server.url("absent.js", "bob:hunter2")
        r = self.run_url(url)
        self.assertEqual(r.status, 1)
        shown = self.server.url("absent.js")
        self.assertIn(" Loading : [%s]\n" % shown, r.out)
        self.assertIn("Error : [%s] not found.\n" % shown, r.err)
        self.assertNotIn("hunter2", r.out + r.err)

    def test_body_size_limit(self):
        write(self.www, "fits.js", padded('print("fits");', LIMIT))
        write(self.www, "over.js", padded('print("over");', LIMIT + 1))
        self.assertEqual(os.path.getsize(os.path.join(self.www, "fits.js")), LIMIT)
        r = self.run_url(self.server.url("fits.js"))
        self.assertEqual(r.status, 0, r.err)
        orvtest.expect_lines("(boot:0)> fits\n\nNo running task, ending.\n\n", r.task_output())

        r = self.run_url(self.server.url("over.js"))
        self.assertEqual(r.status, 1)
        url = self.server.url("over.js")
        self.assertIn("%s error: unable to request data from [%s]\n" % (SIG, url), r.err)
        self.assertIn("Error : [%s] not found.\n" % url, r.err)
        self.assertNotIn("(boot:0)> over", r.out)

        # load() has the same limit.
        write(self.www, "lib_fits.js", padded('var libFits = "yes";', LIMIT))
        write(self.www, "lib_over.js", padded('var libOver = "yes";', LIMIT + 1))
        write(self.www, "boot.js", 'print(load("%s"), " ", load("%s"), " ", libFits, " ", typeof libOver);'
              % (self.server.url("lib_fits.js"), self.server.url("lib_over.js")))
        r = self.run_url(self.server.url("boot.js"))
        orvtest.expect_lines("(boot:0)> TRUE FALSE yes undefined\n\nNo running task, ending.\n\n", r.task_output())

    def test_local_names_beginning_with_http_are_files(self):
        # Only names that begin with "http://" or "https://" are downloaded:
        # every web request goes to a proxy that records it and answers a
        # script of its own, so a local name taken for a host shows there.
        write(self.cwd, "httpd.js", 'print("local httpd");\nprint(load("http_lib.js"), " ", lib);')
        write(self.cwd, "http_lib.js", 'var lib = "local lib";')
        write(self.cwd, "http_child.js", 'print("local child");')
        bundle = os.path.join(self.tmp.name, "boot.js")
        write(self.tmp.name, "boot.js", 'print("archive boot");\nwaitTask(createTask("http_child.js"));')
        with tarfile.open(os.path.join(self.cwd, "http_bundle.tar"), "w") as t:
            t.add(bundle, arcname="boot.js")
        write(self.www, "boot.js", 'print("url boot");\nwaitTask(createTask("http_child.js"));')
        with orvtest.RecordingProxy() as proxy:
            runs = [
                (["-f", "httpd.js"], "(boot:0)> local httpd\n(boot:0)> TRUE local lib\n"),
                # A task of an archive or a URL keeps createTask's relative names as they are.
                (["-f", "http_bundle.tar"], "(boot:0)> archive boot\n(task:1)> local child\n"),
                (["-f", self.server.url("boot.js")], "(boot:0)> url boot\n(task:1)> local child\n"),
            ]
            for args, want in runs:
                r = orvtest.run(args, cwd=self.cwd, env=proxy.env(), timeout=60)
                self.assertEqual(r.status, 0, r.err)
                orvtest.expect_lines(want + "\nNo running task, ending.\n\n", r.task_output())
            self.assertEqual(proxy.requests, [])


if __name__ == "__main__":
    unittest.main()
