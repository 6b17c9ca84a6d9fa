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
# shellcheck source=/dev/null
. "$out/job" || { echo 125 >"$out/status"; power_off; }
for assignment in "${job_env[@]}"; do
    export "${assignment?}"
done
cd "$job_cwd" || { echo 125 >"$out/status"; power_off; }

read -r uptime _ </proc/uptime
echo "$uptime" >"$out/started"
"${job_cmd[@]}"
echo $? >"$out/status"
power_off
