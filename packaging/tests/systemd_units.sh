#!/bin/bash
# Checks the service and timer that keep the port inventory in the node exporter's textfile
# directory: what systemd makes of them, and the service's command run with a stand-in tool in a
# directory of our own, for a tool that succeeds and one that fails.
# Usage: systemd_units.sh UNIT_DIR
set -uo pipefail

units=$1
service=$units/ostnet-prometheus.service
timer=$units/ostnet-prometheus.timer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

grep -qx 'ConditionPathExists=/sys/bus/pci/drivers/ostnet' "$service" ||
    fail "the service does not wait for the driver's directory"
grep -qx 'Type=oneshot' "$service" || fail "the service is not a oneshot"
grep -qx 'OnUnitActiveSec=15min' "$timer" || fail "the timer does not run every 15 minutes"
grep -qx 'WantedBy=timers.target' "$timer" || fail "the timer cannot be enabled"

if command -v systemd-analyze >/dev/null; then
    cp "$service" "$timer" "$work/"
    systemd-analyze verify --man=no "$work/ostnet-prometheus.service" \
        "$work/ostnet-prometheus.timer" >"$work/verify" 2>&1 ||
        fail "systemd-analyze verify: $(cat "$work/verify")"
else
    echo "systemd-analyze is not installed: the units' syntax is not checked"
fi

# The ExecStart line as systemd hands it to /bin/sh: continuation lines joined, the outer single
# quotes taken off and $$ turned into $. The tool and the directory are then replaced by ours.
script=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$service" | sed -e 's/\\$//' | tr -d '\n' |
    sed -e "s|^ExecStart=/bin/sh -c '||" -e "s|'\$||" -e 's/\$\$/$/g')
[[ $script == *'/usr/sbin/qxupdate_tool --prometheus'* ]] || fail "ExecStart does not run the tool"
textfiles=$work/node-exporter
mkdir -p "$textfiles" "$work/bin"
script=${script//\/var\/lib\/prometheus\/node-exporter/$textfiles}
script=${script//\/usr\/sbin\/qxupdate_tool/$work/bin/qxupdate_tool}

cat >"$work/bin/qxupdate_tool" <<'TOOL'
#!/bin/sh
# The stand-in writes part of a document and then fails when asked to.
printf '# TYPE ostnet_link_up gauge\n'
[ -z "${FAIL_AFTER_START:-}" ] || exit 255
printf 'ostnet_link_up{interface="eth1"} 1\n'
TOOL
chmod +x "$work/bin/qxupdate_tool"
expected=$'# TYPE ostnet_link_up gauge\nostnet_link_up{interface="eth1"} 1'

(umask 077 && sh -c "$script") || fail "the service command failed with a working tool"
[[ $(cat "$textfiles/ostnet.prom" 2>/dev/null) == "$expected" ]] ||
    fail "ostnet.prom does not hold the tool's document"
[[ $(stat -c %a "$textfiles/ostnet.prom" 2>/dev/null) == 644 ]] ||
    fail "ostnet.prom is not readable by the exporter (mode $(stat -c %a "$textfiles/ostnet.prom"))"

if FAIL_AFTER_START=1 sh -c "$script"; then
    fail "the service command succeeded with a failing tool"
fi
[[ $(cat "$textfiles/ostnet.prom") == "$expected" ]] ||
    fail "a failed run changed ostnet.prom"
leftovers=$(find "$textfiles" -mindepth 1 ! -name ostnet.prom)
[[ -z $leftovers ]] || fail "files left in the textfile directory: $leftovers"

((failures == 0)) || exit 1
echo "systemd units ok"
