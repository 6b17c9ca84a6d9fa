#!/usr/bin/env bash
# Builds the soak driver (RelWithDebInfo, into ${BUILD_DIR:-build}) and runs it: the monitoring
# dialog, offscreen, against dtrx-sim at a high read-out rate with 128 modules, the log open,
# three TCP clients in push mode, emergencies, a boot-up and a node reset along the way.
#
#   scripts/soak.sh [--minutes N] [bsensor-soak options...]    (default 30 minutes)
#
# Further options go to bsensor-soak (see bsensor-soak --help), e.g. --interval-scale 0.05, or
# the variants:
#   scripts/soak.sh --minutes 5 --reset-every 20               # resets; the read-out resumes by itself
#   BSENSOR_CANLIB_QUEUE_LIMIT=256 scripts/soak.sh --minutes 3 --heartbeat-ms 1
#                                                              # a day of a 1 s heartbeat nobody reads
#   scripts/soak.sh --minutes 3 --emergency-flood 10000 --flood-seconds 20
#                                                              # a saturated bus of emergencies
#   scripts/soak.sh --minutes 11 --mqtt-restart-every 300      # MQTT to a local broker restarted
#                                                              # every 300 s; no cycle may miss
#                                                              # the subscriber
# Exits non-zero when a cycle was lost (log, clients, MQTT subscriber) or the memory grew.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
minutes=30
args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
    --minutes)
        [[ $# -ge 2 ]] || { echo "soak.sh: --minutes needs a number" >&2; exit 2; }
        minutes=$2
        shift 2
        ;;
    --minutes=*)
        minutes=${1#--minutes=}
        shift
        ;;
    *)
        args+=("$1")
        shift
        ;;
    esac
done

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target bsensor-soak dtrx-sim
export QT_QPA_PLATFORM=offscreen
exec "$build_dir"/bench/soak/bsensor-soak --minutes "$minutes" \
    --dtrx-sim "$build_dir"/sim/dtrx-sim "${args[@]}"
