#!/usr/bin/python3
"""The configure step patches the shipped Duktape source in stated numbers of
places: the shipped source configures, and a source in which a patched text
appears another number of times (one of the three retry loops reads
differently, a once-patched text has a copy more) stops it with the text."""
import os
import shutil
import subprocess

import orvtest

SOURCE = os.path.abspath(os.path.join(orvtest.HERE, "..", ".."))
SHIPPED = "/usr/share/duktape"
# A project of the engine alone, its extensions' file where the patch wants it.
PROJECT = """cmake_minimum_required(VERSION 3.16)
project(enginepatches C CXX)
include(%s/cmake/duktape.cmake)
""" % SOURCE

RETRY = "\t\tduk_heap_mark_and_sweep(heap, flags);\n"
ONCE = "DUK_INTERNAL void duk_err_longjmp(duk_hthread *thr) {\n"


def first_reads_differently(text, what):
    return text.replace(what, "\t\tduk_heap_mark_and_sweep(heap, flags); \n", 1)


def one_copy_more(text, what):
    return text + "\n#if 0\n" + what + "}\n#endif\n"


# Each case: how the source is changed, and the text the configure step stops at (None: it goes on).
CASES = {
    "shipped": (lambda t: t, None),
    "one_retry_loop_of_three_differs": (lambda t: first_reads_differently(t, RETRY), "duk_heap_mark_and_sweep"),
    "a_patched_text_twice": (lambda t: one_copy_more(t, ONCE), "duk_err_longjmp"),
}


def make_case(name, change, stop):
    def case(tmp):
        if not os.path.exists(os.path.join(SHIPPED, "duktape.c")):
            orvtest.skip("no shipped Duktape source")
        src = os.path.join(tmp, "duktape")
        shutil.copytree(SHIPPED, src)
        with open(os.path.join(SHIPPED, "duktape.c")) as f:
            text = f.read()
        with open(os.path.join(src, "duktape.c"), "w") as f:
            f.write(change(text))
        proj = os.path.join(tmp, "project")
        os.mkdir(proj)
        os.symlink(os.path.join(SOURCE, "engine"), os.path.join(proj, "engine"))
        with open(os.path.join(proj, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        p = subprocess.run(["cmake", "-S", proj, "-B", os.path.join(tmp, "build"), "-DDUK_SRC_DIR=" + src],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        out = p.stdout.decode("utf-8", "replace")
        if stop is None:
            assert p.returncode == 0, out
            with open(os.path.join(tmp, "build", "duktape", "duktape.cpp")) as f:
                patched = f.read()
            assert patched.count("duk_ext_mark_retry(heap, 1);") == 3, "not each retry loop patched"
        else:
            assert p.returncode != 0, "configured:\n" + out
            assert "Duktape source has" in out and stop in out, out
    case.__name__ = "case_" + name
    return case


if __name__ == "__main__":
    orvtest.run_cases([make_case(n, c, s) for n, (c, s) in CASES.items()], prefix="orv-engine-patches-")
