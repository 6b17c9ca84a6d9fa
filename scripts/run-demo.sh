#!/usr/bin/env bash
# Installs the dependencies, builds, starts the simulated DTRX node on the virtual CAN bus
# and runs the monitoring program against it. The simulated node stops when the program ends.
# Everything stays on this machine and in this run: the bus and the data service listen on
# free ports of 127.0.0.1 (the data service on 54321 when that is free), and the archive is a
# temporary file, removed at the end, so the trend shows this run's data only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build_dir=${BUILD_DIR:-build}
bus_port=$(scripts/free-port.py 40000 48999)
server_port=$(scripts/free-port.py 49152 65535 54321)
channel=${BSENSOR_DEMO_CHANNEL:-virtualcan:tcp://127.0.0.1:${bus_port}/can0}
work_dir=$(mktemp -d)

"$build_dir"/sim/dtrx-sim --channel "$channel" --layout sim/layouts/default.json </dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -rf "$work_dir"' EXIT
# The simulated node hosts the virtual bus; give it a moment to listen.
sleep 1
echo "run-demo: data service on 127.0.0.1:$server_port (bsensor-client --port $server_port)"
BSENSOR_CAN_CHANNELS="$channel" "$build_dir"/app/bsensor-monitor --port "$server_port" \
    --listen-address 127.0.0.1 --archive "$work_dir/archive.sqlite"
