#!/bin/bash
# Every test a documentation page names as the check of a statement must exist: a test renamed or
# dropped would leave the page pointing at a check that nobody runs.
#
#   cited_tests.sh PAGE... -- TEST_PROGRAM...
#
# A page cites a test in backquotes as Suite.test, or as Suite/case for a case of a table of
# cases, with "unit " before it for the unit tests; a trailing * stands for any ending.
set -uo pipefail

pages=()
while [[ $# -gt 0 && $1 != -- ]]; do
    pages+=("$1")
    shift
done
shift
[[ ${#pages[@]} -gt 0 && $# -gt 0 ]] || { echo "usage: cited_tests.sh PAGE... -- TEST_PROGRAM..."; exit 2; }

# The names a test can be cited by, one a line. gtest lists "Prefix/Suite." and under it
# "  test/case  # GetParam() = ..."; either the suite or the prefix may name a table's cases.
known=$(for program in "$@"; do
    "$program" --gtest_list_tests || { echo "FAIL: $program cannot list its tests" >&2; exit 1; }
done | awk '
    /^[^ ]/ { suite = $1; sub(/\.$/, "", suite); prefix = ""; name = suite
              if (index(suite, "/")) { prefix = substr(suite, 1, index(suite, "/") - 1)
                                       name = substr(suite, index(suite, "/") + 1) }
              next }
    /^  / { test = $1; base = test; tcase = test
            if (index(test, "/")) { base = substr(test, 1, index(test, "/") - 1)
                                    tcase = substr(test, index(test, "/") + 1) }
            print name "." test; print name "." base; print name "/" tcase
            if (prefix != "") print prefix "/" tcase }')
[[ -n $known ]] || { echo "FAIL: no tests listed"; exit 1; }

failures=0
checked=0
for page in "${pages[@]}"; do
    while read -r cited; do
        checked=$((checked + 1))
        if [[ $cited == *\* ]]; then
            grep -qF -- "${cited%\*}" <<<"$known" && continue
        else
            grep -qxF -- "$cited" <<<"$known" && continue
        fi
        echo "FAIL: $(basename "$page") cites $cited, which no test program has"
        failures=$((failures + 1))
    done < <(grep -oE '`(unit )?[A-Z][A-Za-z0-9]+[./]([A-Za-z0-9_]+|[A-Za-z0-9_]*\*)`' "$page" |
                 sed -e 's/`//g' -e 's/^unit //' | grep -vE '\.(bin|txt|md|h|cpp)$' | sort -u)
done
((checked > 0)) || { echo "FAIL: no test cited in ${pages[*]}"; exit 1; }
((failures == 0)) || exit 1
echo "all $checked cited tests exist"
