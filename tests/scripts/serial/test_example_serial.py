"""The serial example as its run command starts it: the echo comes back and
the fix of the simulated receiver is printed."""
import os
import subprocess

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "..", "examples", "serial", "run.sh")

env = orvtest.environment({"ORVANTIS": orvtest.binary()})
try:
    p = subprocess.run(["bash", RUN], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
except subprocess.TimeoutExpired:
    raise SystemExit("the serial example still ran after 60 s")
out = p.stdout.decode()
assert p.returncode == 0, out + p.stderr.decode()
for line in ["(boot:0)> Sent     : Hello over the serial line",
             "(boot:0)> Received : Hello over the serial line",
             "(boot:0)> GPS fix  : 48.11730 N 11.51667 E, 545.4 m, 41.5 km/h heading 84.4"]:
    assert line in out, "missing %r\n%s" % (line, out)
