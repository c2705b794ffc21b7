#!/usr/bin/python3
"""Saves of every kind (IQData in each format, appendToFile of a WAV,
FloatData, IO.fwrite, IO.fwritestr) over files that a new file put in their
place would change for someone else: each is written in place, so that it
keeps its owner, group and mode, its other names, its extended attributes and
its mount, and holds what the same save writes to a new file. A name that
leads to the program's own standard output or error is written through that
stream, after what the program printed before and before what it prints
next, and cuts nothing. No case leaves a temporary file.

The cases of another user's file run the program as an unprivileged member
of the file's group (users made here when the test runs as root); the file
mounted on its own needs `mount --bind`. A case that cannot run here is
skipped (and the test, when none could)."""
import grp
import os
import pwd
import re
import stat
import subprocess
import tempfile

import orvtest

DEADLINE = 60  # seconds one run of the saves may take in the slowest build
WRITER, OTHER, GROUP = "orvt_a", "orvt_b", "orvt_share"

# kind, file name, the save (N: the name), what it answers
KINDS = [
    ("IQData wav", "f.wav", "d.saveToFile(N)", "true"),
    ("IQData cf32", "f.cf32", "d.saveToFile(N)", "true"),
    ("IQData cs16", "f.cs16", "d.saveToFile(N)", "true"),
    ("IQData cs8", "f.cs8", "d.saveToFile(N)", "true"),
    ("appendToFile wav", "a.wav", "d.appendToFile(N)", "true"),
    ("FloatData", "r.wav", "r.saveToFile(N)", "true"),
    ("IO.fwrite", "w.txt", 'IO.fwrite(N, "fwrite text\\n")', "12"),
    ("IO.fwritestr", "s.txt", 'IO.fwritestr(N, "fwritestr text\\n")', "1"),
]

# Each kind saves to its target (TARGETS[kind]) and then, for the expected
# contents, to a new file of the same name in ref/.
SCRIPT = r"""
var d = new IQData("b");
d.setLength(1000);
d.setSampleRate(48000);
var s = new Float32Array(2000);
for (var i = 0; i < s.length; i++) s[i] = ((i * 37) %% 200 - 100) / 128;
d.setSamples(0, s);
var r = new FloatData("r");
r.setLength(1000);
r.setSampleRate(48000);
r.setSamples(0, s.subarray(0, 1000));
function save(kind, N) {
%(saves)s
}
var targets = %(targets)s;
%(kinds)s.forEach(function (k) {
    print("<<" + k[0]);
    var a = save(k[0], targets[k[0]]);
    var b = save(k[0], "ref/" + k[1]);
    print(">>" + k[0] + " answered " + a + " " + b);
});
"""


def script(targets):
    saves = "\n".join('    if (kind == "%s") return %s;' % (k, expr) for k, _, expr, _ in KINDS)
    kinds = "[" + ", ".join('["%s", "%s"]' % (k, f) for k, f, _, _ in KINDS) + "]"
    tg = "{" + ", ".join('"%s": "%s"' % (k, targets[k]) for k, _, _, _ in KINDS) + "}"
    return SCRIPT % {"saves": saves, "targets": tg, "kinds": kinds}


def ensure_users():
    """The writer (a member of the group) and the other user; None when they cannot be had."""
    def have(get, name):
        try:
            return get(name)
        except KeyError:
            return None
    if os.geteuid() != 0:
        return None if have(pwd.getpwnam, WRITER) is None else True
    try:
        if have(grp.getgrnam, GROUP) is None:
            subprocess.run(["groupadd", GROUP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for user in (WRITER, OTHER):
            if have(pwd.getpwnam, user) is None:
                subprocess.run(["useradd", "-M", "-U", "-s", "/bin/false", user], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if WRITER not in grp.getgrnam(GROUP).gr_mem:
            subprocess.run(["usermod", "-aG", GROUP, WRITER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Another test run may have made them meanwhile: what counts is that they are there.
        ok = all(have(pwd.getpwnam, u) for u in (WRITER, OTHER)) and WRITER in grp.getgrnam(GROUP).gr_mem
    except OSError:
        return None
    return True if ok else None


def ids(name):
    return pwd.getpwnam(name).pw_uid, grp.getgrnam(name).gr_gid


def run_saves(folder, targets, as_user=None, stdout=None, stderr=None):
    """Runs the saves in folder; answers (status, stdout text, stderr text, {kind: answers})."""
    orvtest.write_files(folder, {"boot.js": script(targets)})
    os.makedirs(os.path.join(folder, "ref"), exist_ok=True)
    os.chmod(os.path.join(folder, "ref"), 0o777)
    cmd = [orvtest.binary(), "-f", "boot.js"]
    if as_user:
        cmd = ["setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--init-groups"] + cmd
    out = stdout or subprocess.PIPE
    err = stderr or subprocess.PIPE
    p = subprocess.run(cmd, cwd=folder, env=orvtest.environment(), stdin=subprocess.DEVNULL, stdout=out,
                       stderr=err, timeout=DEADLINE)
    text = p.stdout.decode("utf-8", "replace") if p.stdout is not None else ""
    etext = p.stderr.decode("utf-8", "replace") if p.stderr is not None else ""
    return p.returncode, text, etext, answers_in(p.stdout or b"")


def answers_in(out):
    """{kind: "answer answer"} from the lines the script printed (saved bytes may come before one)."""
    return {m.group(1).decode(): m.group(2).decode()
            for m in re.finditer(rb"\(boot:0\)> >>(.+?) answered (\S+ \S+)\n", out)}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(folder, expected):
    """Entries of the folder that no case made: temporary files."""
    return sorted(set(os.listdir(folder)) - set(expected))


def check_answers(answers, failures, only=None):
    for kind, _, _, want in KINDS:
        got = answers.get(kind)
        if got != "%s %s" % (want, want):
            failures.append("%s answered %s, want %s for both saves" % (kind, got, want))


# ---- the cases: prepare(folder) -> targets; check(folder) -> problems ----

def files_of(folder, uid, gid, mode):
    """Every kind's file in the folder, with old contents, owned by uid:gid with the mode."""
    for _, f, _, _ in KINDS:
        p = os.path.join(folder, f)
        with open(p, "wb") as w:
            w.write(b"old contents of b\n")
        os.chown(p, uid, gid)
        os.chmod(p, mode)


def group_file(folder, uid_b, gid_share):
    """A file of another user of the writer's group (0660 b:share), in a folder everyone writes."""
    os.chmod(folder, 0o777)
    files_of(folder, uid_b, gid_share, 0o660)

    def check(failures):
        for kind, f, _, _ in KINDS:
            st = os.stat(os.path.join(folder, f))
            if (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) != (uid_b, gid_share, 0o660):
                failures.append("%s: the file became %d:%d %o (was %d:%d 660)" % (
                    kind, st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), uid_b, gid_share))
    return {k: f for k, f, _, _ in KINDS}, check


def sticky_file(folder, uid_b, gid_b):
    """A file of another user that the writer may write (0666), in a sticky folder everyone writes (as /tmp)."""
    os.chmod(folder, 0o1777)
    files_of(folder, uid_b, gid_b, 0o666)

    def check(failures):
        for kind, f, _, _ in KINDS:
            st = os.stat(os.path.join(folder, f))
            if st.st_uid != uid_b:
                failures.append("%s: the file's owner became %d (was %d)" % (kind, st.st_uid, uid_b))
    return {k: f for k, f, _, _ in KINDS}, check


def linked_file(folder):
    """A file with a second name: the other name sees the new contents."""
    for _, f, _, _ in KINDS:
        p = os.path.join(folder, f)
        with open(p, "wb") as w:
            w.write(b"old contents\n")
        os.link(p, os.path.join(folder, "other_" + f))

    def check(failures):
        for kind, f, _, _ in KINDS:
            if read(os.path.join(folder, "other_" + f)) != read(os.path.join(folder, "ref", f)):
                failures.append("%s: the file's other name kept the old contents" % kind)
    return {k: f for k, f, _, _ in KINDS}, check


def xattr_file(folder):
    """A file with an extended attribute, which it keeps."""
    for _, f, _, _ in KINDS:
        p = os.path.join(folder, f)
        with open(p, "wb") as w:
            w.write(b"old contents\n")
        os.setxattr(p, "user.orvtest", b"kept")

    def check(failures):
        for kind, f, _, _ in KINDS:
            try:
                v = os.getxattr(os.path.join(folder, f), "user.orvtest")
            except OSError as e:
                v = "none (%s)" % e.strerror
            if v != b"kept":
                failures.append("%s: the attribute user.orvtest is %s after the save" % (kind, v))
    return {k: f for k, f, _, _ in KINDS}, check


def mounted_file(folder, mounts):
    """A file bind-mounted on its own (a container's file volume): the file behind the mount gets the save."""
    for _, f, _, _ in KINDS:
        src = os.path.join(folder, "src_" + f)
        dst = os.path.join(folder, f)
        for p in (src, dst):
            with open(p, "wb") as w:
                w.write(b"old contents\n")
        r = subprocess.run(["mount", "--bind", src, dst], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise OSError("mount --bind refused: %s" % r.stdout.decode().strip())
        mounts.append(dst)

    def check(failures):
        for kind, f, _, _ in KINDS:
            if read(os.path.join(folder, "src_" + f)) != read(os.path.join(folder, "ref", f)):
                failures.append("%s: the mounted file did not get the save" % kind)
    return {k: f for k, f, _, _ in KINDS}, check


# ---- what stays as it was: saves that worked before and must still ----

def linked(folder, dangling):
    """A link to a file (which the save replaces, the link staying a link), or one that leads nowhere yet."""
    os.makedirs(os.path.join(folder, "data"))
    for _, f, _, _ in KINDS:
        if not dangling:
            with open(os.path.join(folder, "data", f), "wb") as w:
                w.write(b"old contents\n")
        os.symlink(os.path.join("data", f), os.path.join(folder, f))

    def check(failures):
        for kind, f, _, _ in KINDS:
            if not os.path.islink(os.path.join(folder, f)):
                failures.append("%s: the link became a file" % kind)
    return {k: f for k, f, _, _ in KINDS}, check


def long_names(folder):
    """Names of 240 to 255 bytes, new and over a file of that name."""
    targets = {}
    for i, (kind, f, _, _) in enumerate(KINDS):
        ext = f[f.index("."):]
        length = 255 if i == len(KINDS) - 1 else 240 + 2 * i
        name = "x" * (length - len(ext)) + ext
        if i % 2:
            with open(os.path.join(folder, name), "wb") as w:
                w.write(b"old contents\n")
        targets[kind] = name
    return targets, lambda failures: None


def unwritable_folder(folder):
    """A folder the writer cannot write: each save is refused, and says why."""
    ro = os.path.join(folder, "ro")
    os.makedirs(ro)
    os.chmod(ro, 0o555)

    def check(failures, err):
        for kind, f, _, _ in KINDS:
            if os.path.exists(os.path.join(ro, f)):
                failures.append("%s: made a file in a folder it may not write" % kind)
            # The IO functions' line names the function and the reason, the others' the file.
            said = {"IO.fwrite": "int duk_fwrite(duk_context*) Error opening file: Permission denied",
                    "IO.fwritestr": "int duk_write_str(duk_context*) Error opening file: Permission denied"}
            if said.get(kind, "ro/" + f) not in err:
                failures.append("%s: no line on standard error says what was refused" % kind)
    refused = {"IO.fwrite": "0", "IO.fwritestr": "-1"}
    return {k: "ro/" + f for k, f, _, _ in KINDS}, check, refused


def run_file_case(name, prepare, as_user=None):
    """Runs one case; answers its problems."""
    folder = tempfile.mkdtemp(prefix="orv-save-replace-")
    os.chmod(folder, 0o755)
    mounts = []
    try:
        prepared = prepare(folder, mounts) if prepare.__code__.co_argcount == 2 else prepare(folder)
        targets, check = prepared[:2]
        refused = prepared[2] if len(prepared) > 2 else None
        before = set(os.listdir(folder)) | {"boot.js", "ref"} | set(targets.values())
        status, out, err, answers = run_saves(folder, targets, as_user)
        failures = []
        if status != 0:
            failures.append("exit status %d" % status)
        if refused is None:
            check_answers(answers, failures)
            for kind, f, _, _ in KINDS:
                if read(os.path.join(folder, targets[kind])) != read(os.path.join(folder, "ref", f)):
                    failures.append("%s: the file does not hold what the save wrote to a new file" % kind)
            check(failures)
        else:
            for kind, _, _, want in KINDS:
                got = answers.get(kind, "")
                if got.split(" ")[0] != refused.get(kind, "false"):
                    failures.append("%s answered %s where the folder refuses the file" % (kind, got))
            check(failures, err)
        left = leftovers(folder, before) + leftovers(os.path.join(folder, "data"), set(targets.values())) \
            if os.path.isdir(os.path.join(folder, "data")) else leftovers(folder, before)
        if left:
            failures.append("left in the folder: %s" % left)
        if failures:
            failures.append("stderr: %s" % err[-1500:])
        return failures
    finally:
        for m in reversed(mounts):
            subprocess.run(["umount", m], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", folder])


def run_stream_case():
    """Names that lead to the program's own standard output (a log file) and, for IO.fwritestr, error."""
    folder = tempfile.mkdtemp(prefix="orv-save-stream-")
    try:
        spellings = ["/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"]
        targets = {}
        for i, (kind, f, _, _) in enumerate(KINDS):
            # A name with the ending of its format that leads to the stream.
            link = "o_" + f
            os.symlink(spellings[i % len(spellings)], os.path.join(folder, link))
            targets[kind] = link
        targets["IO.fwritestr"] = "/dev/stderr"
        log, errlog = os.path.join(folder, "log.txt"), os.path.join(folder, "err.txt")
        with open(log, "wb") as out, open(errlog, "wb") as err:
            status, _, _, _ = run_saves(folder, targets, stdout=out, stderr=err)
        text, etext = read(log), read(errlog)
        failures = []
        if status != 0:
            failures.append("exit status %d" % status)
        answers = answers_in(text)
        check_answers(answers, failures)
        if not text.startswith(b"-" * 81):
            failures.append("the log lost its start (the banner): %r" % text[:80])
        if b"No running task, ending." not in text:
            failures.append("the log lacks the program's last line")
        for kind, f, _, _ in KINDS:
            ref = read(os.path.join(folder, "ref", f))
            if kind == "IO.fwritestr":
                # Standard error holds no lines of the saves around it: the text must be there, whole, once.
                if etext.count(ref) != 1:
                    failures.append("%s: standard error holds the text %d times: %r" % (kind, etext.count(ref),
                                                                                      etext[-300:]))
                continue
            start = text.find(b"(boot:0)> <<" + kind.encode() + b"\n")
            end = text.find(b"(boot:0)> >>" + kind.encode() + b" ")
            if start < 0 or end < start:
                failures.append("%s: the lines printed around the save are not in the log in order" % kind)
            elif text[start:end].count(ref) != 1:
                failures.append("%s: the saved bytes are not in the log between the lines printed before and after"
                                % kind)
            if not os.path.islink(os.path.join(folder, "o_" + f)):
                failures.append("%s: the link to the stream was replaced" % kind)
        if failures:
            failures.append("log end: %r" % text[-300:])
        return failures
    finally:
        subprocess.run(["rm", "-rf", folder])


TWO_WRITERS = r"""
var d = new IQData("b");
d.setLength(%(n)d);
d.setSampleRate(48000);
var s = new Float32Array(2000);
for (var i = 0; i < s.length; i++) s[i] = %(v)g;
for (var at = 0; at < %(n)d; at += 1000) d.setSamples(at, s);
for (var k = 0; k < %(saves)d; k++) if (!d.saveToFile("same.wav")) print("save failed");
print("done");
"""


def run_two_writers(saves=100):
    """Two processes save blocks of their own to one name; every read of it meanwhile is one whole block."""
    import wave
    folder = tempfile.mkdtemp(prefix="orv-save-two-")
    try:
        blocks = {"a.js": (60000, 0.25), "b.js": (50000, -0.5)}
        for js, (n, v) in blocks.items():
            orvtest.write_files(folder, {js: TWO_WRITERS % {"n": n, "v": v, "saves": saves}})
        procs = [subprocess.Popen([orvtest.binary(), "-f", js], cwd=folder, env=orvtest.environment(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                 for js in blocks]
        reads, torn = 0, []
        path = os.path.join(folder, "same.wav")
        while any(p.poll() is None for p in procs):
            try:
                with wave.open(path) as w:
                    frames = w.getnframes()
                    data = w.readframes(frames)
            except FileNotFoundError:
                continue
            except (EOFError, wave.Error) as e:
                torn.append("unreadable: %s" % e)
                continue
            reads += 1
            if (frames, len(data)) not in [(n, 4 * n) for n, _ in blocks.values()]:
                torn.append("%d frames named, %d bytes" % (frames, len(data)))
        outs = [p.communicate(timeout=DEADLINE)[0] for p in procs]
        failures = ["a save answered false" for o in outs if b"save failed" in o or b"done" not in o]
        if torn:
            failures.append("%d of %d reads saw a torn file: %s" % (len(torn), reads + len(torn), torn[:3]))
        left = leftovers(folder, {"a.js", "b.js", "same.wav"})
        if left:
            failures.append("left in the folder: %s" % left)
        print("two processes saving one name: %d reads, %s" % (reads, "; ".join(failures) if failures else "all whole"))
        return failures
    finally:
        subprocess.run(["rm", "-rf", folder])


def main():
    users = ensure_users()
    cases = [
        ("a link to a file", lambda d: linked(d, False), None),
        ("a link that leads nowhere", lambda d: linked(d, True), None),
        ("names of 240 to 255 bytes", long_names, None),
        ("a file with a second name", linked_file, None),
        ("a file with an extended attribute", xattr_file, None),
        ("a file mounted on its own", mounted_file, None),
    ]
    if users:
        uid_b, gid_b = ids(OTHER)
        gid_share = grp.getgrnam(GROUP).gr_gid
        cases = [
            ("another user's file of the writer's group", lambda d: group_file(d, uid_b, gid_share), WRITER),
            ("another user's file in a sticky folder", lambda d: sticky_file(d, uid_b, gid_b), WRITER),
            ("a folder the writer cannot write", unwritable_folder, WRITER),
        ] + cases
    else:
        print("skipped: another user's file (no unprivileged users here)")
    failed, ran = [], 0
    for name, prepare, as_user in cases:
        try:
            failures = run_file_case(name, prepare, as_user)
        except OSError as e:
            print("%s: skipped (%s)" % (name, e))
            continue
        ran += 1
        print("%s: %s" % (name, "; ".join(failures) if failures else "kept, and holds the save"))
        if failures:
            failed.append(name)
    if run_two_writers():
        failed.append("two processes saving one name")
    failures = run_stream_case()
    ran += 1
    print("the program's own output: %s" % ("; ".join(failures) if failures else "written through the stream in order"))
    if failures:
        failed.append("the program's own output")
    if failed:
        raise AssertionError("saves that did not keep the file as they should: %s" % ", ".join(failed))
    print("ok")


if __name__ == "__main__":
    main()
