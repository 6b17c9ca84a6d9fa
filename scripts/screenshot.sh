#!/usr/bin/env bash
# Takes a screenshot of the window under a virtual X server: the program against the
# simulated node, its module table read (one module marked) and the read-out running. The X
# display, the bus and the data service are free ones of this machine (the data service on
# 54321 when that is free, as the picture shows it), listening on 127.0.0.1 only, and the
# archive a temporary file: nothing of the user's own is touched.
# Usage: scripts/screenshot.sh [output.png]   (default docs/window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
BSENSOR_WITH_X=1 scripts/install-deps.sh
scripts/build.sh >/dev/null
build_dir=${BUILD_DIR:-build}
port=$(scripts/free-port.py 40000 48999)
channel="virtualcan:tcp://127.0.0.1:${port}/can0"
server_port=$(scripts/free-port.py 49152 65535 54321)
work_dir=$(mktemp -d)
fifo="$work_dir/sim-input"
mkfifo "$fifo"

# Xvfb picks a free display itself and writes its number once it takes connections.
Xvfb -displayfd 3 -screen 0 1200x720x24 3>"$work_dir/display" >/dev/null 2>&1 &
pids=($!)
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work_dir"
}
trap cleanup EXIT
for _ in $(seq 50); do
    [ -s "$work_dir/display" ] && break
    sleep 0.1
done
export DISPLAY=:$(cat "$work_dir/display")

# The program opens the bus first; the node's boot-up then makes it read the table.
BSENSOR_CAN_CHANNELS="$channel" "$build_dir"/app/bsensor-monitor --port "$server_port" \
    --listen-address 127.0.0.1 --archive "$work_dir/archive.sqlite" &
pids+=($!)
sleep 2
"$build_dir"/sim/dtrx-sim --channel "$channel" <"$fifo" >/dev/null &
pids+=($!)
exec 3>"$fifo"
echo "status 2 16" >&3
echo "bootup" >&3
sleep 3
"$build_dir"/tools/bsensorclient/bsensor-client --port "$server_port" --start || true
sleep 3
info=$(xwininfo -name lksjdlgjljsg)
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
w=$(awk '/Width:/ {print $2}' <<<"$info")
h=$(awk '/Height:/ {print $2}' <<<"$info")
echo "window \"lksjdlgjljsg\": ${w}x${h} at ${x},${y}"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
echo "quit" >&3
echo "wrote $out"
