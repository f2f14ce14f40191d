#!/bin/bash
# Loads the bash completion of qxupdate_tool in a non-interactive shell and checks what it
# offers, against a fake sysfs tree of the ostnet driver made here.
# Usage: completion.sh COMPLETION_SCRIPT OPTION_NAMES_FILE
set -uo pipefail

script=$1 options=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Driver directory as the kernel shows it: PCI functions are links into the device tree; a
# function may carry several interfaces; the module link and the bind files are no functions;
# a function without a net directory yields no port.
sys=$work/sys
devices=$sys/devices/pci0000:00
driver=$sys/bus/pci/drivers/ostnet
mkdir -p "$devices"/0000:01:00.0/net/{eth1,eth2} "$devices"/0000:02:00.0/net/eth3 \
    "$devices"/0000:03:00.0 "$sys/module/ostnet" "$driver"
for function in 0000:01:00.0 0000:02:00.0 0000:03:00.0; do
    ln -s "../../../../devices/pci0000:00/$function" "$driver/$function"
done
ln -s ../../../../module/ostnet "$driver/module"
touch "$driver"/{bind,unbind,new_id}

# Files for the file-name options.
files=$work/files
mkdir -p "$files/images"
touch "$files"/{fw_a.bin,fw_b.bin,pxe.rom}

errors=$work/errors
# shellcheck source=/dev/null
source "$script" 2>"$errors" || fail "the completion script does not load"
[[ ! -s $errors ]] || fail "loading printed: $(cat "$errors")"
complete -p qxupdate_tool >/dev/null 2>&1 || fail "no completion registered for qxupdate_tool"

# Runs the completion on the words given (the last one is the word being completed) and
# prints the candidates sorted, on one line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _qxupdate_tool 2>>"$errors"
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
expect "1 2 3 4 5 10 11" qxupdate_tool --dp ""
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
((rows == 58)) || fail "read $rows option rows, expected 58"
[[ $all == *" -h "* && $all == *" --help "* ]] || fail "-h and --help are not offered"
for wrong in -verbose --v -slot --s; do
    [[ $all != *" $wrong "* ]] || fail "$wrong is offered"
done
[[ $(complete_words qxupdate_tool eth1) == "" ]] || fail "a word that is no option was completed"

[[ ! -s $errors ]] || fail "the completion printed errors: $(cat "$errors")"
((failures == 0)) || exit 1
echo "completion ok"
