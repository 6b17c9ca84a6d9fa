#!/usr/bin/env bash
# Runs the SocketCAN tests on a real kernel CAN stack: boots Debian's own kernel under qemu
# (TCG, no network) with the machine's root mounted read-only over 9p under a tmpfs overlay,
# loads vcan and can-raw there and runs the tests labelled "realcan" of the build tree, or any
# command, as root in the repository's root. Every path and library of the machine is the same
# inside; the command's output (stdout and stderr together) streams to this script's stdout,
# it sees a terminal where this script's stdin and stdout are one, and its exit status is this
# script's.
#
#   scripts/run-vm-tests.sh [--no-build]                   # ctest -L realcan in ${BUILD_DIR:-build}
#   scripts/run-vm-tests.sh [--no-build] -- CMD [ARGS...]  # any command inside, e.g.
#   scripts/run-vm-tests.sh --no-build -- bash -c 'ip link add vcan0 type vcan && ip -d link'
#
# Builds first as scripts/build.sh does unless --no-build. Installs its packages when missing
# (scripts/install-deps.sh with BSENSOR_WITH_VM=1). Environment: BSENSOR_VM_TIMEOUT (seconds,
# default 1200; qemu is killed after it, exit 124), BSENSOR_VM_MEMORY (default 3G),
# BSENSOR_SKIP_VM=1 (prints a line and exits 0 without a VM). TERM, TZ, LANG, LC_ALL and variables
# named BSENSOR_*, QT_* (but QT_QPA_PLATFORM, which is offscreen inside) and CTEST_* reach
# the command. Exit 125 when the VM ended without the command's status.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

usage() {
    echo "usage: scripts/run-vm-tests.sh [--no-build] [-- CMD [ARGS...]]" >&2
}
fail() {
    echo "run-vm-tests: $*" >&2
    exit 1
}

build=1
cmd=()
while [[ $# -gt 0 ]]; do
    case "$1" in
    --no-build) build=0; shift ;;
    --) shift; cmd=("$@"); [[ ${#cmd[@]} -gt 0 ]] || { usage; exit 2; }; break ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run-vm-tests: unknown argument '$1'" >&2; usage; exit 2 ;;
    esac
done

if [[ ${BSENSOR_SKIP_VM:-0} == 1 ]]; then
    echo "run-vm-tests: skipped, BSENSOR_SKIP_VM=1: nothing ran on a real kernel CAN stack"
    exit 0
fi

build_dir=${BUILD_DIR:-build}
[[ $build_dir == /* ]] || build_dir=$repo/$build_dir
timeout_s=${BSENSOR_VM_TIMEOUT:-1200}
memory=${BSENSOR_VM_MEMORY:-3G}

BSENSOR_WITH_VM=1 scripts/install-deps.sh ||
    echo "run-vm-tests: installing the packages failed; going on with what is installed" >&2

# --- what the VM needs from this machine -------------------------------------------------------
for tool in qemu-system-x86_64 cpio gzip modprobe; do
    command -v "$tool" >/dev/null || fail "$tool is missing (package qemu-system-x86, cpio or kmod)"
done
busybox=/bin/busybox
[[ -x $busybox ]] || fail "$busybox is missing (package busybox-static)"
! ldd "$busybox" >/dev/null 2>&1 || fail "$busybox is not static (install busybox-static)"

# The newest Debian kernel with its modules; the guest loads them from the same /lib/modules.
kernel=
for image in $(printf '%s\n' /boot/vmlinuz-* | sort -V -r); do
    version=${image#/boot/vmlinuz-}
    if [[ -d /lib/modules/$version/kernel ]]; then
        kernel=$image
        break
    fi
done
[[ -n $kernel ]] ||
    fail "no kernel to boot: no /boot/vmlinuz-* with its /lib/modules (package linux-image-amd64)"
[[ -r $kernel ]] || fail "$kernel is not readable (run as root)"
[[ -e /lib/modules/$version/modules.dep ]] || depmod "$version" ||
    fail "/lib/modules/$version has no modules.dep and depmod failed"

tests=0
if [[ ${#cmd[@]} -eq 0 ]]; then
    tests=1
    cmd=(ctest --test-dir "$build_dir" -L realcan --output-on-failure --timeout 600)
fi
if [[ $build == 1 ]]; then
    BUILD_DIR=$build_dir scripts/build.sh
fi
[[ $tests == 0 || -e $build_dir/CTestTestfile.cmake ]] ||
    fail "no build tree in $build_dir (run without --no-build, or set BUILD_DIR)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/run-vm-tests.XXXXXX")
term_state=
[[ -t 0 ]] && term_state=$(stty -g 2>/dev/null || true)
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [[ -z $term_state ]] || stty "$term_state" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the kernel: unpacked where it can be -----------------------------------------------------
# Under TCG, the bzImage's own decompressor takes 10 s and more; qemu boots the vmlinux inside
# directly through its PVH entry.
boot_image=$kernel
if grep -qx 'CONFIG_PVH=y' "/boot/config-$version" 2>/dev/null; then
    for format in 'xz \xfd7zXZ\x00' 'zstd \x28\xb5\x2f\xfd' 'gzip \x1f\x8b\x08\x00'; do
        offset=$(LC_ALL=C grep -obUaP "${format#* }" "$kernel" | head -1 | cut -d: -f1)
        if [[ -z $offset ]] || ! command -v "${format%% *}" >/dev/null; then
            continue
        fi
        if tail -c "+$((offset + 1))" "$kernel" | "${format%% *}" -dc 2>/dev/null >"$tmp/vmlinux"; [[ -s $tmp/vmlinux ]] &&
            [[ $(head -c 4 "$tmp/vmlinux" | od -An -c | tr -d ' ') == '177ELF' ]]; then
            boot_image=$tmp/vmlinux
        fi
        break
    done
fi

# --- the initramfs: busybox as /init, the modules to reach the root over 9p and CAN -----------
initramfs=$tmp/initramfs
mkdir -p "$initramfs/bin" "$initramfs/modules"
cp "$busybox" "$initramfs/bin/busybox"
cp scripts/vm/init "$initramfs/init"
chmod 0755 "$initramfs/init"
declare -A seen=()
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
    9pnet 9pnet_virtio netfs fscache 9p overlay virtio_console vcan can-raw can-bcm; do
    depends=$(modprobe -S "$version" --show-depends "$module") ||
        fail "module $module of kernel $version not found"
    while read -r action path _; do
        [[ $action == insmod && -z ${seen[$path]:-} ]] || continue
        seen[$path]=1
        name=$(basename "$path")
        # busybox's insmod takes only plain modules.
        case "$name" in
        *.ko.xz) xz -dc "$path" >"$initramfs/modules/${name%.xz}"; name=${name%.xz} ;;
        *.ko.zst) zstd -qdc "$path" >"$initramfs/modules/${name%.zst}"; name=${name%.zst} ;;
        *.ko.gz) gzip -dc "$path" >"$initramfs/modules/${name%.gz}"; name=${name%.gz} ;;
        *) cp "$path" "$initramfs/modules/$name" ;;
        esac
        echo "$name" >>"$initramfs/modules.order"
    done <<<"$depends"
done
(cd "$initramfs" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) |
    gzip -1 >"$tmp/initramfs.gz"

# --- the job for the guest ---------------------------------------------------------------------
mkdir "$tmp/out"
cp scripts/vm/guest.sh "$tmp/out/guest.sh"
job_cwd=$repo
job_env=()
for name in $(compgen -e); do
    case "$name" in
    TERM | TZ | LANG | LC_ALL | BSENSOR_* | CTEST_*) job_env+=("$name=${!name}") ;;
    QT_QPA_PLATFORM) ;;
    QT_*) job_env+=("$name=${!name}") ;;
    esac
done
job_cmd=("${cmd[@]}")
job_stdin_tty=0
job_stdout_tty=0
[[ ! -t 0 ]] || job_stdin_tty=1
[[ ! -t 1 ]] || job_stdout_tty=1
declare -p job_cwd job_env job_cmd job_stdin_tty job_stdout_tty >"$tmp/out/job"
printf '%s\n' "$repo" "$build_dir" >"$tmp/out/keep"

# --- the VM ------------------------------------------------------------------------------------
# TCG: a KVM guest hangs on these machines before its kernel prints anything.
# shellcheck disable=SC2054 # qemu's options are comma lists
qemu=(qemu-system-x86_64 -nodefaults -no-user-config -no-reboot
    -accel tcg,thread=multi -cpu max -smp 2 -m "$memory"
    -display none -monitor none
    -serial "file:$tmp/serial.log"
    -chardev stdio,id=console,signal=on -device virtio-serial-pci -device virtconsole,chardev=console
    -kernel "$boot_image" -initrd "$tmp/initramfs.gz"
    -append "console=ttyS0 quiet loglevel=4 panic=-1 mitigations=off"
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap
    -virtfs "local,path=$tmp/out,mount_tag=out,security_model=none")
started=${EPOCHREALTIME/./}
set +e
timeout --foreground -k 10 "$timeout_s" "${qemu[@]}"
qemu_status=$?
set -e
wall_ms=$(((${EPOCHREALTIME/./} - started) / 1000))
[[ -z $term_state ]] || stty "$term_state" 2>/dev/null || true
# The kernel's errors and the first stage's complaints, if any.
[[ ! -s $tmp/serial.log ]] || cat "$tmp/serial.log" >&2

if [[ $qemu_status == 124 || $qemu_status == 137 ]]; then
    echo "run-vm-tests: the VM did not finish within ${timeout_s} s (BSENSOR_VM_TIMEOUT); killed" >&2
    exit 124
fi
if [[ ! -s $tmp/out/status ]]; then
    echo "run-vm-tests: the VM ended without the command's exit status (qemu exit $qemu_status)" >&2
    exit 125
fi
status=$(<"$tmp/out/status")
printf 'run-vm-tests: exit status %s; kernel %s; the command started %s s after the kernel, the VM took %d.%03d s\n' \
    "$status" "$version" "$(cat "$tmp/out/started" 2>/dev/null || echo '?')" $((wall_ms / 1000)) $((wall_ms % 1000)) >&2
exit "$status"
