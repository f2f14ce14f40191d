#!/bin/bash
# Loads the bash completions of qxupdate_tool and mdio in a non-interactive shell and checks
# what they offer, against fake sysfs trees made here.
# Usage: completion.sh QXUPDATE_TOOL_COMPLETION OPTION_NAMES_FILE MDIO_COMPLETION
set -uo pipefail

script=$1 options=$2 mdio_script=$3
# Every row of the list must be read; the list itself is held to the parser's table by a unit test.
expected_rows=$(grep -cvE '^(#|$)' "$options")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Driver directory as the kernel shows it: PCI functions are links into the device tree; a
# function may carry several interfaces; the module link and the bind files are no functions.
# The tool finds no port on a function without a net directory or with an empty one, on a
# virtual function, or on a function of another vendor, even when the driver holds it.
sys=$work/sys
devices=$sys/devices/pci0000:00
driver=$sys/bus/pci/drivers/ostnet
mkdir -p "$sys/module/ostnet" "$driver"
# PCI address, vendor, device, interfaces.
add_function() {
    local function=$1 vendor=$2 device=$3 port
    shift 3
    mkdir -p "$devices/$function"
    printf '%s\n' "$vendor" >"$devices/$function/vendor"
    printf '%s\n' "$device" >"$devices/$function/device"
    ln -s "../../../../devices/pci0000:00/$function" "$driver/$function"
    [[ $# -eq 0 ]] && return
    mkdir -p "$devices/$function/net"
    for port in "$@"; do
        [[ $port == - ]] || mkdir -p "$devices/$function/net/$port"
    done
}
add_function 0000:01:00.0 0x8848 0x8308 eth1 eth2
add_function 0000:01:00.4 0x8848 0x8309 ethvf0
add_function 0000:02:00.0 0x8848 0x8208 eth3
add_function 0000:03:00.0 0x8848 0x8208
add_function 0000:04:00.0 0x8848 0x8318 -
add_function 0000:05:00.0 0x8086 0x1572 eno1
add_function 0000:06:00.0 0x8848 0x1080 ethvf1
add_function 0000:06:00.1 0x8848 0x1081 ethvf2
ln -s ../../../../module/ostnet "$driver/module"
touch "$driver"/{bind,unbind,new_id}

# Files for the file-name options.
files=$work/files
mkdir -p "$files/images"
touch "$files"/{fw_a.bin,fw_b.bin,pxe.rom}

errors=$work/errors
for loaded in "$script" "$mdio_script"; do
    # shellcheck source=/dev/null
    source "$loaded" 2>"$errors" || fail "$loaded does not load"
    [[ ! -s $errors ]] || fail "loading $loaded printed: $(cat "$errors")"
done
complete -p qxupdate_tool >/dev/null 2>&1 || fail "no completion registered for qxupdate_tool"
complete -p mdio >/dev/null 2>&1 || fail "no completion registered for mdio"

# Runs the completion on the words given (the last one is the word being completed) and
# prints the candidates sorted, on one line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "_$1" 2>>"$errors"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -V | tr '\n' ' ' | sed 's/ $//'
}

# Each case: the candidates expected, then the words.
expect() {
    local expected=$1
    shift
    local actual
    actual=$(complete_words "$@")
    [[ $actual == "$expected" ]] ||
        fail "completing [$*]: expected [$expected], got [$actual]"
}

export _QXUPDATE_SYSFS_ROOT=$sys
expect "--fw --fw-version" qxupdate_tool --fw
expect "--fw --fw-version" qxupdate_tool -d eth1 --fw
expect "--si --si-p0 --si-p1 --si-p2 --si-p3 --si-p4 --si-p5 --si-p6 --si-p7 --si-show" \
    qxupdate_tool --si
expect "eth1 eth2 eth3" qxupdate_tool -d ""
expect "eth3" qxupdate_tool --dev eth3
# The tool takes short names with two dashes and long names with one.
expect "eth1 eth2 eth3" qxupdate_tool --d ""
expect "eth1 eth2 eth3" qxupdate_tool -dev e
expect "0 1 2" qxupdate_tool -i ""
expect "0 1 2" qxupdate_tool --idx ""
expect "0000:01:00.0 0000:02:00.0" qxupdate_tool --slot ""
# bash hands "0000:0" over as three words split at the colon and replaces only the part after
# the last colon.
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
expect "01:00.0 02:00.0" qxupdate_tool --slot 0000 : 0
expect "00.0" qxupdate_tool --slot 0000 : 02 : ""
expect "1 2 3 4 5 10" qxupdate_tool --dp ""
expect "1 10" qxupdate_tool --dp 1
expect "0 1" qxupdate_tool --fec ""
expect "" qxupdate_tool --sn ""
expect "" qxupdate_tool -m ""
expect "" qxupdate_tool -s ""
expect "" qxupdate_tool --dump ""

(
    cd "$files" || exit 1
    expect "fw_a.bin fw_b.bin" qxupdate_tool -f fw
    expect "fw_a.bin fw_b.bin" qxupdate_tool --fw fw_
    expect "pxe.rom" qxupdate_tool --pxe p
    expect "fw_a.bin fw_b.bin images pxe.rom" qxupdate_tool --eeprom ""
    expect "fw_a.bin fw_b.bin images pxe.rom" qxupdate_tool -o ""
    expect "images" qxupdate_tool --out im
    exit "$failures"
) || failures=$((failures + $?))

# Names read from sysfs are offered as they are, never expanded (a word list would run this).
mkdir "$devices/0000:02:00.0/net/\$(date)"
expect 'eth1 eth2 eth3 $(date)' qxupdate_tool -d ""
expect "0 1 2 3" qxupdate_tool -i ""
rmdir "$devices/0000:02:00.0/net/\$(date)"

# The tool's reading of the id attributes: blanks and zeros before the digits, either case,
# no 0x, and anything after the digits.
for vendor in " 0x8848" "0X00008848" "8848" "0x8848 trailing" "0x100008848"; do
    printf '%s\n' "$vendor" >"$devices/0000:05:00.0/vendor"
    expect "eno1 eth1 eth2 eth3" qxupdate_tool -d ""
done
for vendor in "0x88480" "0x1" "" "0x" "0x10000000000008848"; do
    printf '%s\n' "$vendor" >"$devices/0000:05:00.0/vendor"
    expect "eth1 eth2 eth3" qxupdate_tool -d ""
done
rm "$devices/0000:05:00.0/vendor"
expect "eth1 eth2 eth3" qxupdate_tool -d ""
printf '0x8086\n' >"$devices/0000:05:00.0/vendor"

# No driver: no ports, no indexes, no addresses, and no error either.
_QXUPDATE_SYSFS_ROOT=$work/none
expect "" qxupdate_tool -d ""
expect "" qxupdate_tool -i ""
expect "" qxupdate_tool --slot ""
_QXUPDATE_SYSFS_ROOT=$sys

# Every option of the table is offered, short names with one dash and long names with two;
# after an option that takes a value no option is offered, after a flag all of them are.
all=" $(complete_words qxupdate_tool -) "
rows=0
while read -r short long takes; do
    [[ -z $short || $short == \#* ]] && continue
    rows=$((rows + 1))
    [[ $all == *" --$long "* ]] || fail "--$long is not offered"
    [[ $short == - || $all == *" -$short "* ]] || fail "-$short is not offered"
    after=$(complete_words qxupdate_tool "--$long" "")
    if [[ $takes == value ]]; then
        [[ $after != *--* ]] || fail "options offered as the value of --$long"
    else
        [[ $after == *--help* ]] || fail "no options offered after the flag --$long"
    fi
done <"$options"
((rows == expected_rows)) || fail "read $rows option rows, expected $expected_rows"
[[ $all == *" -h "* && $all == *" --help "* ]] || fail "-h and --help are not offered"
for wrong in -verbose --v -slot --s; do
    [[ $all != *" $wrong "* ]] || fail "$wrong is offered"
done
[[ $(complete_words qxupdate_tool eth1) == "" ]] || fail "a word that is no option was completed"

# mdio works on any interface: every one under class/net, whatever its driver; the files
# beside the interfaces' links are none.
net=$work/mdio-sys/class/net
mkdir -p "$net" "$work/mdio-sys/devices/virtual/net/lo"
for iface in eth0 eth1 enp3s0 lo; do
    mkdir -p "$work/mdio-sys/devices/virtual/net/$iface"
    ln -s "../../devices/virtual/net/$iface" "$net/$iface"
done
touch "$net/bonding_masters"
export _MDIO_SYSFS_ROOT=$work/mdio-sys
expect "enp3s0 eth0 eth1 lo" mdio ""
expect "eth0 eth1" mdio eth
expect "-h --help" mdio -
expect "" mdio eth0 ""
expect "" mdio eth0 0 ""
_MDIO_SYSFS_ROOT=$work/none
expect "" mdio ""

[[ ! -s $errors ]] || fail "the completion printed errors: $(cat "$errors")"
((failures == 0)) || exit 1
echo "completion ok"
