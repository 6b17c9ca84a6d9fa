#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a bounded time.
#
#   scripts/fuzz.sh [--smoke] [SECONDS] [TARGET...]
#
# SECONDS is the time per target (default 60); --smoke runs each for 10 s, for CI. Without
# TARGETs every target runs. The build goes to ${BUILD_DIR:-build-fuzz}; corpora grow in
# ${FUZZ_WORK_DIR:-<build dir>/fuzz-work}/corpus/<target> (seeded from fuzz/corpus/<target>,
# which stays as committed), crash, leak and time-out inputs land in .../artifacts/<target>,
# and the logs in .../logs. Exits non-zero when a target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) seconds=10 ;;
        -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
        ''|*[!0-9]*) targets+=("$1") ;;
        *) seconds=$1 ;;
    esac
    shift
done
all_targets=(fuzz_canframes fuzz_sdoreplies fuzz_tcprequests fuzz_channels fuzz_layout)
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

scripts/install-deps.sh
# clang and its sanitizer and libFuzzer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBSENSOR_FUZZ=ON -DBSENSOR_BUILD_TESTS=OFF -DBSENSOR_BUILD_BENCH=OFF >/dev/null
# The machine is shared: two jobs at most.
cmake --build "$build_dir" -j2 --target "${targets[@]}"

work=$(realpath -m "${FUZZ_WORK_DIR:-$build_dir/fuzz-work}")
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for target in "${targets[@]}"; do
    corpus=$work/corpus/$target
    artifacts=$work/artifacts/$target
    log=$work/logs/$target.log
    mkdir -p "$corpus" "$artifacts" "$work/logs"
    if [ -d "fuzz/corpus/$target" ]; then
        cp -n "fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
    fi
    options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30
             -artifact_prefix="$artifacts/" -print_final_stats=1)
    [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
    before=$(find "$artifacts" -type f | sort)
    echo "== $target: ${seconds}s"
    status=0
    "$build_dir/fuzz/$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
    grep -aE '^#[0-9]+[[:space:]]+(DONE|pulse|INITED)' "$log" | tail -n 1 || true
    grep -aE '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
    new=$(comm -13 <(echo "$before") <(find "$artifacts" -type f | sort))
    if [ "$status" -ne 0 ] || [ -n "$new" ]; then
        failed+=("$target")
        echo "!! $target failed (exit $status); log: $log"
        grep -aE 'ERROR|invariant broken|runtime error|SUMMARY' "$log" | head -n 20 || true
        [ -n "$new" ] && echo "$new" | sed 's/^/   reproducer: /'
        echo "   replay one with: $build_dir/fuzz/$target REPRODUCER"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzzing found problems in: ${failed[*]}"
    exit 1
fi
echo "Fuzzing found nothing in: ${targets[*]}"
