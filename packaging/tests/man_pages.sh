#!/bin/bash
# Checks the manual pages: they render without any warning, carry the project's version, and
# qxupdate_tool(8) documents every option of the tool's option table.
# Usage: man_pages.sh VERSION OPTION_NAMES_FILE PAGE...
set -euo pipefail

version=$1 options=$2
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
documented() {
    grep -qE "(^|[^-[:alnum:]_])$1([^-[:alnum:]_]|$)" <<<"$text"
}
checked=0
while read -r short long _; do
    [[ -z $short || $short == \#* ]] && continue
    documented "--$long" || fail "qxupdate_tool.8 does not document --$long"
    [[ $short == - ]] || documented "-$short" || fail "qxupdate_tool.8 does not document -$short"
    checked=$((checked + 1))
done <"$options"
documented "--help" || fail "qxupdate_tool.8 does not document --help"
((checked == 58)) || fail "read $checked option rows, expected 58"

# The sections a reader looks for.
for section in SYNOPSIS DESCRIPTION OPTIONS "ORDER OF OPERATIONS" LOCKING FILES "EXIT STATUS" \
    EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "qxupdate_tool.8 has no $section section"
done

((failures == 0)) || exit 1
echo "manual pages ok: $# pages, $checked options documented"
