#!/bin/bash
# No page may call an option "not listed" (in the usage text) when the usage text lists it: since
# -h shows the operator options too, such a sentence is a trap for the reader. A sentence that
# says options are not listed must name them, and none of them may be in the usage text.
#
#   unlisted_options.sh USAGE_FILE... -- PAGE...
#
# USAGE_FILE: the usage text as the tool prints it (rows "  v | verbose   ..."). PAGE: a man
# page (roff) or a Markdown page.
set -uo pipefail

usage_files=()
while [[ $# -gt 0 && $1 != -- ]]; do
    usage_files+=("$1")
    shift
done
shift
[[ ${#usage_files[@]} -gt 0 && $# -gt 0 ]] || { echo "usage: unlisted_options.sh USAGE_FILE... -- PAGE..."; exit 2; }

# The options the usage text lists, one a line, with their dashes.
listed=$(awk -F'|' 'NF >= 2 {
        short = $1; gsub(/[ \t]/, "", short); if (short != "") print "-" short
        split($2, rest, /[ \t]+/); long = rest[2]; if (long != "") print "--" long }' "${usage_files[@]}")
[[ -n $listed ]] || { echo "FAIL: no options found in the usage text"; exit 1; }

# One paragraph a line, as plain text: roff macros and escapes dropped, Markdown as it stands
# (a table row is a paragraph of its own).
paragraphs() {
    case $1 in
    *.md)
        awk '/^\|/ { if (p != "") print p; p = ""; print; next }
             /^[ \t]*$/ { if (p != "") print p; p = ""; next }
             { p = p " " $0 }
             END { if (p != "") print p }' "$1" ;;
    *)
        awk '/^\.(SH|SS|TP|PP|LP|IP|RS|RE|nf|fi|EX|EE)/ { if (p != "") print p; p = ""; next }
             /^\.\\"/ { next }
             { line = $0
               if (line ~ /^\.[A-Za-z]+/) { sub(/^\.[A-Za-z]+[ \t]*/, "", line); gsub(/"/, "", line) }
               p = p " " line }
             END { if (p != "") print p }' "$1" |
            sed -e 's/\\-/-/g' -e 's/\\(lq/"/g' -e 's/\\(rq/"/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' ;;
    esac
}

failures=0
for page in "$@"; do
    while IFS= read -r sentence; do
        case $sentence in
        *"not listed"* | *unlisted* | *"one of them is listed"* | *"never listed"* | *"not in the usage"*) ;;
        *) continue ;;
        esac
        named=$(grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9_-]*' <<<"$sentence" |
                    sed -E 's/^[^-]+//' | sort -u)
        # A sentence that neither names an option nor speaks of the usage text is about
        # something else ("a key that is not listed here").
        [[ -z $named && $sentence != *usage* && $sentence != *help* ]] && continue
        if [[ -z $named ]]; then
            echo "FAIL: $page: calls options unlisted without naming them:$sentence"
            failures=$((failures + 1))
            continue
        fi
        while read -r option; do
            if grep -qxF -- "$option" <<<"$listed"; then
                echo "FAIL: $page: calls $option unlisted, but the usage text lists it:$sentence"
                failures=$((failures + 1))
            fi
        done <<<"$named"
    done < <(paragraphs "$page" | sed -E 's/([.!?]) +/\1\n/g')
done
if [[ $failures -gt 0 ]]; then
    echo "$failures sentence(s) call listed options unlisted"
    exit 1
fi
echo "ok: no page calls a listed option unlisted"
