#!/bin/bash
# Second stage in the VM, run by the initramfs's /init inside the chroot on the host's root
# (vcan, can-raw and can-bcm loaded, lo up; modprobe finds any other module): runs the job
# run-vm-tests.sh left in the share (/run/vm-out/job: working directory, environment, command)
# and writes its exit status next to it before powering off. Its standard input, output and
# error are the virtio console, i.e. the host's terminal.
set -u
out=/run/vm-out
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen

# The kernel's own "Power down" line would end every output; nothing may run after it.
power_off() {
    sync
    echo 0 >/proc/sys/kernel/printk
    /bin/busybox poweroff -f
    echo o >/proc/sysrq-trigger
    while :; do :; done
}

job_cwd=/
job_env=()
job_cmd=(false)
job_stdin_tty=1
job_stdout_tty=1
# shellcheck source=/dev/null
. "$out/job" || { echo 125 >"$out/status"; power_off; }
for assignment in "${job_env[@]}"; do
    export "${assignment?}"
done
cd "$job_cwd" || { echo 125 >"$out/status"; power_off; }

# The command sees a terminal only where the host's side is one: a pager, colours or a wait
# for typed input would otherwise hang or garble a run whose output goes to a file.
[[ $job_stdin_tty == 1 ]] || exec </dev/null
read -r uptime _ </proc/uptime
echo "$uptime" >"$out/started"
if [[ $job_stdout_tty == 1 ]]; then
    "${job_cmd[@]}"
    status=$?
else
    "${job_cmd[@]}" > >(cat) 2>&1
    status=$?
    # What the command wrote is passed on at once; but a process it left running may hold the
    # pipe open for good, and the run ends with the command, as it does on a terminal.
    drain=${!:-}
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        if [[ -z $drain ]] || ! kill -0 "$drain" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
fi
echo "$status" >"$out/status"
power_off
