#!/bin/bash
# Runs the serial example. socat makes two pseudo terminals in a scratch folder:
# "echo" sends back whatever it receives (cat on the other side), "gps" sends the
# NMEA sentences of a GPS receiver once a second. The program takes its fix from
# "gps" (the -g option) and the script talks to "echo" through SerialPort.
# ORVANTIS names the program to use; without it the program is built first.
set -e
top="$(cd "$(dirname "$0")/../.." && pwd)"
prog="${ORVANTIS:-}"
if [ -z "$prog" ]; then
  (cd "$top" && bash tools/deps.sh && bash tools/build.sh normal) >/dev/null
  prog="$top/build/orvantis"
fi
dir="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
socat pty,raw,echo=0,link="$dir/echo" exec:cat </dev/null >/dev/null 2>&1 &
pids+=($!)
# Munich, 545 m, 22.4 knots heading 84.4 degrees.
cat > "$dir/receiver.sh" <<'NMEA'
while true; do
  printf '$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n'
  printf '$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n' || exit 0
  sleep 1
done
NMEA
socat pty,raw,echo=0,link="$dir/gps" exec:"sh $dir/receiver.sh" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$dir/echo" ] && [ -e "$dir/gps" ] && break
  sleep 0.05
done
cd "$dir"
"$prog" -g "$dir/gps" -b 9600 -f "$top/examples/serial/boot.js"
