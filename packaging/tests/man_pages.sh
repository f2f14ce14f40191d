#!/bin/bash
# Checks the manual pages: they render without any warning, carry the project's version, and
# qxupdate_tool(8) has an entry for every option of the tool's option table and for no other.
# Usage: man_pages.sh VERSION OPTION_NAMES_FILE PAGE...
set -euo pipefail

version=$1 options=$2
# Every row of the list must be read; the list itself is held to the parser's table by a unit test.
expected_rows=$(grep -cvE '^(#|$)' "$options")
shift 2
command -v groff >/dev/null || {
    echo "FAIL: groff is not installed (scripts/install-deps installs it)"
    exit 1
}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for page in "$@"; do
    name=$(basename "$page")
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "$name: groff failed"
    [[ -z $warnings ]] || fail "$name: groff warnings:"$'\n'"$warnings"
    # man(1) adds its own checks (the ones lintian runs on packaged pages).
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
            man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
        [[ -z $warnings ]] || fail "$name: man warnings:"$'\n'"$warnings"
    fi
    # Examples and other unfilled lines must fit a terminal of 80 columns.
    wide=$(groff -man -Tascii -P-cbou -rLL=80n "$page" 2>/dev/null | awk 'length > 80')
    [[ -z $wide ]] || fail "$name: lines wider than 80 columns:"$'\n'"$wide"
    grep -q "^\.TH .* \"qxtools $version\" " "$page" ||
        fail "$name: the title line does not carry version $version"
    ! grep -qiE 'spec(ification)?\b|\bTODO\b|\bFIXME\b' "$page" ||
        fail "$name: refers to material outside the manual"
done

# Rendered as plain text on very long lines, so that no option name is hyphenated or broken.
tool_page=$(printf '%s\n' "$@" | grep '/qxupdate_tool\.8$')
text=$(groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$tool_page")

# The page's option list: the names in the tags of its entries (the line after each .TP),
# with the escapes of dashes, fonts and quotes taken out.
entry_names=" $(awk 'previous == ".TP" { print } { previous = $0 }' "$tool_page" |
    sed -e 's/\\-/-/g' -e 's/\\f[RIBP]//g' -e 's/\\(dq/"/g' |
    grep -oE '(^|[ "])-{1,2}[A-Za-z][-A-Za-z0-9_]*' | sed 's/^[ "]//' | sort -u | tr '\n' ' ') "
has_entry() {
    [[ $entry_names == *" $1 "* ]]
}
# Both ways: every option of the table has an entry, and every entry names an option of the
# table (by its long name with two dashes, its short name with one).
table_names=" --help -h "
checked=0
while read -r short long _; do
    [[ -z $short || $short == \#* ]] && continue
    has_entry "--$long" || fail "qxupdate_tool.8 has no entry for --$long"
    table_names+="--$long "
    if [[ $short != - ]]; then
        has_entry "-$short" || fail "qxupdate_tool.8 has no entry for -$short"
        table_names+="-$short "
    fi
    checked=$((checked + 1))
done <"$options"
has_entry "--help" || fail "qxupdate_tool.8 has no entry for --help"
for name in $entry_names; do
    [[ $table_names == *" $name "* ]] || fail "qxupdate_tool.8 has an entry for $name, which the tool does not take"
done
((checked == expected_rows)) || fail "read $checked option rows, expected $expected_rows"

# The sections a reader looks for.
for section in SYNOPSIS DESCRIPTION OPTIONS "ORDER OF OPERATIONS" LOCKING FILES "EXIT STATUS" \
    EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "qxupdate_tool.8 has no $section section"
done

((failures == 0)) || exit 1
echo "manual pages ok: $# pages, $checked options documented"
