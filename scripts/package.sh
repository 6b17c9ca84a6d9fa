#!/usr/bin/env bash
# Builds the Debian package: configures ${BUILD_DIR:-build} for the prefix /usr, installs into
# a staging folder and checks the tree there (the programs and their manual pages, the unit,
# its settings and logrotate files, copyright and changelog), verifies the systemd unit where
# systemd-analyze can, builds the .deb with CPack into ${BUILD_DIR:-build}/package and runs
# lintian on it, which must find no errors. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
prefix=/usr
staging="$build_dir/staging"

# The prefix only changes what the unit and the package name as install paths: a build
# made for the tests is reused as it is.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
programs=(bsensor-monitor bsensor-monitord bsensor-client bsensor-archive bsensor-trend dtrx-sim)
cmake --build "$build_dir" -j"$(nproc)" --target "${programs[@]}" manpages >/dev/null

rm -rf "$staging"
DESTDIR="$PWD/$staging" cmake --install "$build_dir" >/dev/null

missing=0
doc=usr/share/doc/bsensor-monitor
for file in \
    usr/bin/bsensor-monitor usr/bin/bsensor-monitord usr/bin/bsensor-client usr/bin/bsensor-archive usr/bin/bsensor-trend \
    usr/lib/bsensor-monitor/dtrx-sim \
    usr/lib/systemd/system/bsensor-monitor.service etc/default/bsensor-monitor \
    etc/logrotate.d/bsensor-monitor "$doc/README.md" "$doc/copyright" "$doc/changelog.gz" \
    "$doc/examples/80-can0.network" \
    usr/share/man/man1/{bsensor-monitor,bsensor-monitord,bsensor-client,bsensor-archive,bsensor-trend,dtrx-sim}.1.gz; do
    if [ ! -e "$staging/$file" ]; then
        echo "package: /$file is not installed" >&2
        missing=1
    fi
done
[ "$missing" -eq 0 ] || exit 1
"$staging/usr/bin/bsensor-monitor" --version
# The service has no window, and no window library either.
if ldd "$staging/usr/bin/bsensor-monitord" | grep -E 'libQt6(Widgets|Gui)'; then
    echo "package: bsensor-monitord links a window library" >&2
    exit 1
fi
echo "package: bsensor-monitord links neither Qt Widgets nor Qt Gui"

# systemd-analyze verify loads the unit into a manager of its own and needs no running
# systemd, but it checks that ExecStart's program exists: the copy it reads names the staged
# program. Unknown keys and bad values are only warnings to it, so any output fails.
unit="$staging/usr/lib/systemd/system/bsensor-monitor.service"
if ! command -v systemd-analyze >/dev/null; then
    echo "package: systemd-analyze is not installed, so the unit is not verified" >&2
else
    verify_dir=$(mktemp -d)
    trap 'rm -rf "$verify_dir"' EXIT
    sed "s#$prefix/bin/bsensor-monitord#$PWD/$staging$prefix/bin/bsensor-monitord#" "$unit" \
        >"$verify_dir/bsensor-monitor.service"
    if verify_output=$(systemd-analyze verify --man=no "$verify_dir/bsensor-monitor.service" 2>&1) \
        && [ -z "$verify_output" ]; then
        echo "package: systemd-analyze verify: no faults in the unit"
    elif grep -qiE 'failed to (initialize|allocate|set up) manager|not booted|operation not permitted' \
        <<<"$verify_output"; then
        echo "package: systemd-analyze verify cannot run here, so the unit is not verified:" >&2
        echo "$verify_output" >&2
    else
        echo "$verify_output" >&2
        echo "package: systemd-analyze verify found faults in the unit" >&2
        exit 1
    fi
fi

(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build_dir"/package/bsensor-monitor_*.deb | head -n 1)
depends=$(dpkg-deb --field "$deb" Depends)
echo "package: $deb"
echo "package: Depends: $depends"
if ! grep -q 'libqt6widgets6' <<<"$depends"; then
    echo "package: the dependencies lack the Qt libraries" >&2
    exit 1
fi

# Errors fail the package; warnings and notes are shown.
if ! command -v lintian >/dev/null; then
    echo "package: lintian is not installed, so the package is not checked" >&2
else
    lintian_output=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root" || true)
    [ -z "$lintian_output" ] || echo "$lintian_output"
    if grep -q '^E: ' <<<"$lintian_output"; then
        echo "package: lintian found errors" >&2
        exit 1
    fi
    echo "package: lintian: no errors"
fi
