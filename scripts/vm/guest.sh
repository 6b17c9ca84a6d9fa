#!/bin/bash
# Second stage in the VM, run by the initramfs's /init inside the chroot on the host's root
# (vcan, can-raw and can-bcm are loaded already; modprobe finds any other module): brings up the loopback interface, runs the job run-vm-tests.sh left
# in the share (/run/vm-out/job: working directory, environment, command) and writes its exit
# status next to it before powering off. Output goes to the serial console, i.e. the host's
# terminal.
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

# The serial line would turn every newline into CR LF on the host.
stty -onlcr </dev/console 2>/dev/null

ip link set lo up
hostname bsensor-vm 2>/dev/null || true

# A fresh /tmp, but a repository or build tree under the host's /tmp stays where it is.
fresh_tmp() {
    local kept=() path i
    for path in "$@"; do
        [[ $path == /tmp/* && -d $path ]] || continue
        i=${#kept[@]}
        mkdir -p "/run/kept/$i" && mount --bind "$path" "/run/kept/$i" && kept+=("$path")
    done
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for i in "${!kept[@]}"; do
        mkdir -p "${kept[$i]}" && mount --move "/run/kept/$i" "${kept[$i]}"
    done
}

job_cwd=/
job_keep=()
job_env=()
job_cmd=(false)
# shellcheck source=/dev/null
. "$out/job" || { echo 125 >"$out/status"; power_off; }
fresh_tmp "${job_keep[@]}"
for assignment in "${job_env[@]}"; do
    export "${assignment?}"
done
cd "$job_cwd" || { echo 125 >"$out/status"; power_off; }

cut -d" " -f1 /proc/uptime >"$out/started"
"${job_cmd[@]}" </dev/console >/dev/console 2>&1
echo $? >"$out/status"
power_off
