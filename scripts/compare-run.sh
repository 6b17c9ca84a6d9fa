#!/bin/bash
# One scripted run of a monitor program against dtrx-sim, for comparing two builds byte for
# byte: its standard error, its data log and the bytes a push client received, while the node
# sends an emergency of a module, another emergency, a boot-up, and a boot-up whose table read
# it refuses; then SIGTERM. Usage: compare-run.sh MONITOR DTRX-SIM OUTDIR
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
monitor=$1; sim=$2; out=$3
mkdir -p "$out"; rm -f "$out"/*
bus=$(python3 "$repo/scripts/free-port.py" 20000 30000)
tcp=$(python3 "$repo/scripts/free-port.py" 50000 60000)
channel="virtualcan:tcp://127.0.0.1:$bus/can0"
export BSENSOR_CAN_CHANNELS=$channel QT_QPA_PLATFORM=offscreen
rm -f "$out/simin"; mkfifo "$out/simin"
"$sim" --channel "$channel" < "$out/simin" > "$out/sim.out" 2>&1 &
simpid=$!
exec 3>"$out/simin"
sleep 1
for a in $(python3 -c "import json,sys;print(' '.join(str(m['address']) for m in json.load(open(sys.argv[1]))['modules']))" "$repo/sim/layouts/default.json"); do
  echo "value $a $((a*3)) $((a*5-200)) $((a*7)) $((21000+a))" >&3
done
"$monitor" --start --push --archive none --log "$out/data.log" --port "$tcp" 2> "$out/stderr" &
mon=$!
python3 - "$tcp" "$out/tcp.bin" <<'PY' &
import socket, sys, time
port, path = int(sys.argv[1]), sys.argv[2]
for i in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", port)); break
    except OSError:
        time.sleep(0.1)
s.settimeout(0.5)
data = b""
end = time.time() + 14
while time.time() < end:
    try:
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
    except socket.timeout:
        pass
open(path, "wb").write(data)
PY
cap=$!
sleep 4; echo "module-emcy 5" >&3
sleep 2; echo "emcy 1000 01 02" >&3
sleep 2; echo "bootup" >&3
sleep 4; echo "abort on" >&3; echo "bootup" >&3
sleep 2; echo "abort off" >&3
wait $cap
kill -TERM $mon; wait $mon; echo "exit $?" > "$out/exit"
echo quit >&3; exec 3>&-; wait $simpid
