#!/bin/bash
# Checks the service and timer that keep the port inventory in the node exporter's textfile
# directory: installed with the prefixes /usr/local and /usr, each service runs the tool of its
# own prefix; what systemd makes of them; and the service's command run with a stand-in tool in
# a directory of our own, for a tool that succeeds, one that prints a partial document and
# fails, one that prints no document, and a stop while it runs.
# Usage: systemd_units.sh BUILD_DIR UNIT_DIR (UNIT_DIR relative to the prefix)
set -uo pipefail

build=$1 unit_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The ExecStart (or another Exec line) as systemd hands it to /bin/sh: continuation lines
# joined, the outer single quotes taken off and $$ turned into $.
exec_script() { # service key
    awk -v key="$2=" 'index($0, key) == 1 { on = 1 } on { print; if (!/\\$/) exit }' "$1" |
        sed -e 's/\\$//' | tr -d '\n' |
        sed -e "s|^$2=/bin/sh -c '||" -e "s|'\$||" -e 's/\$\$/$/g'
}

for prefix in /usr/local /usr; do
    stage=$work/stage${prefix//\//-}
    if ! DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1; then
        cat "$stage.log"
        fail "cmake --install --prefix $prefix"
        continue
    fi
    units=$stage$prefix/$unit_dir
    service=$units/ostnet-prometheus.service
    [[ $(exec_script "$service" ExecStart) == *" $prefix/sbin/qxupdate_tool --prometheus "* ]] ||
        fail "the service installed under $prefix does not run $prefix/sbin/qxupdate_tool"
    [[ -x $stage$prefix/sbin/qxupdate_tool ]] || fail "no tool installed under $prefix"
    if command -v systemd-analyze >/dev/null; then
        systemd-analyze verify --man=no "$service" "$units/ostnet-prometheus.timer" \
            >"$work/verify" 2>&1 || fail "systemd-analyze verify ($prefix): $(cat "$work/verify")"
    else
        echo "systemd-analyze is not installed: the units' syntax is not checked"
    fi
done

service=$units/ostnet-prometheus.service
timer=$units/ostnet-prometheus.timer
grep -qx 'Type=oneshot' "$service" || fail "the service is not a oneshot"
grep -q '^Condition' "$service" && fail "a condition would skip the run and keep a stale file"
grep -qx 'Environment=OSTNET_TEXTFILE_DIR=/var/lib/prometheus/node-exporter' "$service" ||
    fail "the textfile directory is not an environment variable with its default"
grep -q '^ProtectKernelTunables=yes' "$service" && fail "ProtectKernelTunables makes /sys read-only"
for key in CapabilityBoundingSet RestrictAddressFamilies SystemCallFilter; do
    grep -q "^$key=" "$service" || fail "the service sets no $key"
done
grep -qx 'OnUnitActiveSec=15min' "$timer" || fail "the timer does not run every 15 minutes"
grep -qx 'WantedBy=timers.target' "$timer" || fail "the timer cannot be enabled"

# The command with our stand-in tool, in a textfile directory of our own given as systemd would
# give it: through the environment.
script=$(exec_script "$service" ExecStart)
script=${script//\/usr\/sbin\/qxupdate_tool/$work/bin/qxupdate_tool}
stop_post=$(exec_script "$service" ExecStopPost)
export OSTNET_TEXTFILE_DIR=$work/node-exporter
textfiles=$OSTNET_TEXTFILE_DIR
mkdir -p "$textfiles" "$work/bin"
cat >"$work/bin/qxupdate_tool" <<'TOOL'
#!/bin/sh
# STAND_IN: full, partial (the document, then status 255), garbage (a usage text, status 255),
# or slow (part of a document, then a long wait).
case ${STAND_IN:-full} in
garbage) echo "usage: qxupdate_tool ..."; exit 255 ;;
slow) printf 'ostnet_driver_loaded 1\n'; echo $$ >"$OSTNET_TEXTFILE_DIR/../tool.pid"; exec sleep 30 ;;
esac
printf 'ostnet_driver_loaded 1\nostnet_scrape_error{card="0000:01:00.0",interface="eth1"} %s\n' \
    "$([ "${STAND_IN:-full}" = partial ] && echo 1 || echo 0)"
[ "${STAND_IN:-full}" = partial ] && exit 255
exit 0
TOOL
chmod +x "$work/bin/qxupdate_tool"
full=$'ostnet_driver_loaded 1\nostnet_scrape_error{card="0000:01:00.0",interface="eth1"} 0'
partial=${full/%0/1}
leftovers() { find "$textfiles" -mindepth 1 ! -name ostnet.prom; }

(umask 077 && sh -c "$script") || fail "the service command failed with a working tool"
[[ $(cat "$textfiles/ostnet.prom" 2>/dev/null) == "$full" ]] ||
    fail "ostnet.prom does not hold the tool's document"
[[ $(stat -c %a "$textfiles/ostnet.prom" 2>/dev/null) == 644 ]] ||
    fail "ostnet.prom is not readable by the exporter (mode $(stat -c %a "$textfiles/ostnet.prom"))"

STAND_IN=partial sh -c "$script"
status=$?
[[ $status == 255 ]] || fail "a tool that could not read a card: the service ended with $status"
[[ $(cat "$textfiles/ostnet.prom") == "$partial" ]] ||
    fail "the partial document was not installed, so the other cards' series would freeze"

if STAND_IN=garbage sh -c "$script"; then
    fail "the service command succeeded with a tool that printed no document"
fi
[[ $(cat "$textfiles/ostnet.prom") == "$partial" ]] || fail "output that is no document was installed"
[[ -z $(leftovers) ]] || fail "files left in the textfile directory: $(leftovers)"

# A stop while the tool runs: systemd signals every process of the service, then runs
# ExecStopPost.
rm -f "$work/tool.pid"
STAND_IN=slow sh -c "$script" &
shell=$!
for _ in $(seq 1 100); do [[ -s $work/tool.pid ]] && break; sleep 0.05; done
kill -TERM "$shell" "$(cat "$work/tool.pid")" 2>/dev/null
wait "$shell"
[[ -z $(leftovers) ]] || fail "a stop left a temporary file: $(leftovers)"
# A kill leaves its file to ExecStopPost.
touch "$textfiles/.ostnet.prom.AbC123"
sh -c "$stop_post" || fail "ExecStopPost failed"
[[ -z $(leftovers) ]] || fail "ExecStopPost left a temporary file: $(leftovers)"
[[ $(cat "$textfiles/ostnet.prom") == "$partial" ]] || fail "a stop changed ostnet.prom"

((failures == 0)) || exit 1
echo "systemd units ok"
