#!/usr/bin/env bash
# Installs the dependencies, builds, starts the simulated DTRX node on the virtual CAN bus
# and runs the monitoring program against it. The simulated node stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build_dir=${BUILD_DIR:-build}
channel=${BSENSOR_DEMO_CHANNEL:-virtualcan:can0}

"$build_dir"/sim/dtrx-sim --channel "$channel" --layout sim/layouts/default.json </dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
# The simulated node hosts the virtual bus; give it a moment to listen.
sleep 1
BSENSOR_CAN_CHANNELS="$channel" "$build_dir"/app/bsensor-monitor
