#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh "$@"
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
# Most of the suite waits (for the simulated node, a broker, the programs it starts) rather
# than computes: twice as many test programs as cores keep the cores busy.
ctest --output-on-failure -j"$((2 * $(nproc)))" --timeout 600
