"""A test that cannot run on this machine is reported as skipped, never as
passed: the SFTP test, run without root (as the unprivileged user when this
runs as root), ends with the skip status through the runner, and ctest knows
that status as the skip of every script test."""
import json
import os
import subprocess

import orvtest

HARNESS = os.path.dirname(os.path.abspath(orvtest.__file__))
SFTP = os.path.join(HARNESS, "..", "scripts", "io", "test_sftp.py")
NOBODY = 65534


def case_sftp_without_root(tmp):
    cmd = ["/usr/bin/python3", os.path.join(HARNESS, "run_py.py"), "--program", orvtest.binary(),
           "--build-dir", orvtest.build_dir(), "--deadline", "60", os.path.abspath(SFTP)]
    if os.geteuid() == 0:
        cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + cmd
    r = subprocess.run(cmd, cwd="/", capture_output=True, text=True, timeout=120)
    if r.returncode != orvtest.SKIP_STATUS or "skipped: the private sshd needs root" not in r.stdout:
        raise AssertionError("status %d\n%s%s" % (r.returncode, r.stdout, r.stderr))


def case_ctest_knows_the_status(tmp):
    r = subprocess.run(["ctest", "--test-dir", orvtest.build_dir(), "--show-only=json-v1"], cwd=tmp,
                       capture_output=True, text=True, timeout=60, check=True)
    tests = json.loads(r.stdout)["tests"]
    wrong = []
    for t in tests:
        if not t["name"].startswith(("py/", "script/")):
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if str(props.get("SKIP_RETURN_CODE")) != str(orvtest.SKIP_STATUS):
            wrong.append(t["name"])
    if not tests or wrong:
        raise AssertionError("no skip status for: %s" % (wrong[:10] or "(no tests listed)"))


orvtest.run_cases([case_sftp_without_root, case_ctest_knows_the_status], prefix="orv-skip-")
