#!/bin/bash
# Installs the build tree into a staging folder and checks that exactly the expected files land
# where they should, with the right modes and contents.
# Usage: install_layout.sh BUILD_DIR SOURCE_DIR EXPECTED_FILE...  (paths relative to the prefix)
set -euo pipefail

build=$1 source=$2
shift 2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 || {
    cat "$stage.log"
    rm -f "$stage.log"
    echo "FAIL: cmake --install"
    exit 1
}
rm -f "$stage.log"
root=$stage$prefix

# The installation holds the expected files and nothing else.
expected=$(printf '%s\n' "$@" | sort)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $expected != "$actual" ]]; then
    fail "installed files differ from the expected list"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /' || true
fi

for file in "$@"; do
    path=$root/$file
    [[ -e $path ]] || continue
    case $file in
        sbin/* | bin/*)
            [[ -x $path ]] || fail "$file is not executable"
            ;;
        */man/man*/*.gz)
            page=$(basename "$file" .gz)
            if ! gzip -t "$path" 2>/dev/null; then
                fail "$file is not a valid gzip file"
            elif ! cmp -s <(gzip -dc "$path") "$source/packaging/man/$page"; then
                fail "$file does not hold the manual page $page"
            fi
            ;;
        */bash-completion/completions/*)
            cmp -s "$path" "$source/packaging/completion/$(basename "$file")" ||
                fail "$file is not the completion script"
            [[ ! -x $path ]] || fail "$file must not be executable"
            ;;
        */changelog.gz)
            gzip -dc "$path" | head -1 | grep -q '^[a-z0-9.+-]* ([0-9][^)]*) ' ||
                fail "$file does not start with a changelog entry"
            ;;
    esac
done

if ((failures)); then
    echo "$failures check(s) failed; installed tree:"
    (cd "$root" && find . | sort | sed 's/^/    /')
    exit 1
fi
echo "install layout ok: $# files under $prefix"
