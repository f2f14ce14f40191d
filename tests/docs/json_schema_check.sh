#!/bin/bash
# The schema check of the end-to-end tests is only worth something if it refuses a document that
# breaks the schema: a document of the shape a failed run prints passes, and the same document
# with one member of the wrong type, one required member left out or one unknown member fails.
#
#   json_schema_check.sh CHECKER SCHEMA
set -uo pipefail
checker=$1
schema=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

good='{"schema_version": 2, "mode": null, "eeprom_file": null, "eeprom_out": null,
 "usage_printed": true, "devices": null, "backup_dir": null, "ports": [],
 "generated_image": null, "changed": false, "status": 255,
 "failure": {"code": "usage", "message": "arg:--sn need value", "status": 255, "option": "--sn",
             "value": null, "reason": null, "interface": null, "port_id": null}}'

expect() {
    local want=$1 what=$2 doc=$3
    printf '%s' "$doc" >"$dir/doc.json"
    "$checker" "$schema" "$dir/doc.json" >"$dir/out" 2>&1
    local got=$?
    if [[ $want == pass && $got != 0 ]] || [[ $want == fail && $got != 1 ]]; then
        echo "FAIL: $what: expected the check to $want, it ended with $got:"
        cat "$dir/out"
        exit 1
    fi
    echo "ok: $what ($want)"
}

expect pass "a failed run's document" "$good"
expect fail "changed as a string" "${good/\"changed\": false/\"changed\": \"no\"}"
expect fail "status left out" "${good/\"status\": 255,/}"
expect fail "an unknown member" "${good/\"ports\": []/\"ports\": [], \"extra\": 1}"
expect fail "a failure code not in the list" "${good/\"code\": \"usage\"/\"code\": \"oops\"}"
expect fail "not JSON" "{"
