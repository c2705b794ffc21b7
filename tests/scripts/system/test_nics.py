"""System.nics() against what the machine reports (ip(8) and /sys/class/net)."""
import json
import subprocess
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
    with tempfile.TemporaryDirectory(prefix="orv-nics-") as workdir:
        r = orvtest.run_files(workdir, {"nics.js": 'var n = System.nics();\n'
                                                  'print(JSON.stringify(n.map(function (x) { return Object.keys(x); })));\n'
                                                  'print(JSON.stringify(n));\n'}, "System.nics()", main="nics.js")
    lines = r.lines("boot:0")
    keys = json.loads(lines[0])
    got = json.loads(lines[1])
    expected = machine_addresses()
    assert all(k == ["ip", "mac", "name"] for k in keys), keys
    assert len(got) == len(expected), "got      %s\nexpected %s" % (got, expected)
    for g, (ip, mac, name, label) in zip(got, expected):
        assert g["ip"] == ip and g["mac"] == mac and g["name"] in (name, label), \
            "got      %s\nexpected %s" % (got, expected)
    print("ok %d addresses" % len(got))


if __name__ == "__main__":
    main()
