#!/usr/bin/env bash
# Takes a screenshot of the window under a virtual X server: the program against the
# simulated node, its module table read (one module marked) and the read-out running.
# Usage: scripts/screenshot.sh [output.png]   (default docs/window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
BSENSOR_WITH_X=1 scripts/install-deps.sh
scripts/build.sh >/dev/null
build_dir=${BUILD_DIR:-build}
display=:${SCREENSHOT_DISPLAY:-97}
port=$((40000 + RANDOM % 9000))
channel="virtualcan:tcp://127.0.0.1:${port}/can0"
server_port=$((50000 + RANDOM % 9000))

Xvfb "$display" -screen 0 1200x720x24 >/dev/null 2>&1 &
xvfb_pid=$!
pids=("$xvfb_pid")
fifo=$(mktemp -u)
mkfifo "$fifo"
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -f "$fifo"
}
trap cleanup EXIT
sleep 1
export DISPLAY=$display

# The program opens the bus first; the node's boot-up then makes it read the table.
BSENSOR_CAN_CHANNELS="$channel" "$build_dir"/app/bsensor-monitor &
pids+=($!)
sleep 2
"$build_dir"/sim/dtrx-sim --channel "$channel" <"$fifo" >/dev/null &
pids+=($!)
exec 3>"$fifo"
echo "status 2 16" >&3
echo "bootup" >&3
sleep 3
"$build_dir"/tools/bsensorclient/bsensor-client --port 54321 --start || true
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
