"""System.nics() against what the machine reports (ip(8) and /sys/class/net)."""
import json
import os
import subprocess
import sys
import tempfile

import orvtest


def machine_addresses():
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], check=True, stdout=subprocess.PIPE).stdout.decode()
    found = []
    for line in out.splitlines():
        parts = line.split()
        name = parts[1]
        ip = parts[parts.index("inet") + 1].split("/")[0]
        # An address label ("eth0:1") lists under the interface's own name.
        tail = parts[parts.index("scope") + 2:] if "scope" in parts else []
        label = tail[0] if tail and tail[0] != "\\" else name
        with open("/sys/class/net/%s/address" % name) as f:
            mac = f.read().strip().upper()
        if len(mac.split(":")) != 6:
            mac = "00:00:00:00:00:00"
        found.append((ip, mac, name, label))
    return found


def main():
    workdir = tempfile.mkdtemp(prefix="orv-nics-")
    with open(os.path.join(workdir, "nics.js"), "w") as f:
        f.write('var n = System.nics(); print(JSON.stringify(n.map(function (x) { return Object.keys(x); })));\n'
                'print(JSON.stringify(n));\n')
    r = orvtest.run(["-f", "nics.js"], cwd=workdir)
    lines = [l for l in r.task_output().splitlines() if l.startswith("(boot:0)> ")]
    keys = json.loads(lines[0][len("(boot:0)> "):])
    got = json.loads(lines[1][len("(boot:0)> "):])
    expected = machine_addresses()
    ok = r.status == 0 and all(k == ["ip", "mac", "name"] for k in keys) and len(got) == len(expected)
    for g, (ip, mac, name, label) in zip(got, expected):
        ok = ok and g["ip"] == ip and g["mac"] == mac and g["name"] in (name, label)
    if not ok:
        print("got      %s\nexpected %s\n%s\n%s" % (got, expected, r.out, r.err))
        return 1
    print("ok %d addresses" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
