#!/bin/bash
# Every statement of a page that says something "is refused" names the test that shows it: a
# table row in the row, a paragraph or list item in that paragraph or item. (Whether the named
# tests exist is docs.cited_tests_exist's check.)
#
#   refusals_cite_tests.sh PAGE...
set -uo pipefail
[[ $# -gt 0 ]] || { echo "usage: refusals_cite_tests.sh PAGE..."; exit 2; }

cite='`(unit )?[A-Z][A-Za-z0-9]+[./]([A-Za-z0-9_]+|[A-Za-z0-9_]*\*)`'
failures=0
for page in "$@"; do
    # One statement a line: a table row, a list item, or a paragraph; code blocks left out.
    while IFS= read -r statement; do
        grep -qiE '\brefus(ed|es)\b' <<<"$statement" || continue
        grep -qE "$cite" <<<"$statement" && continue
        echo "FAIL: $(basename "$page") states a refusal without naming its test:"
        echo "    ${statement:0:300}"
        failures=$((failures + 1))
    done < <(awk '
        /^```/ { code = !code; next }
        code { next }
        /^    / && p == "" { next }
        /^\|/ { if (p != "") print p; p = ""; if ($0 !~ /^\|[-| ]+\|$/) print; next }
        /^[ \t]*$/ || /^#/ { if (p != "") print p; p = ""; next }
        /^[ \t]*([-*]|[0-9]+\.) / { if (p != "") print p; p = $0; next }
        { p = p " " $0 }
        END { if (p != "") print p }' "$page")
done
if ((failures > 0)); then
    echo "$failures statement(s) of a refusal name no test"
    exit 1
fi
echo "every refusal names its test"
