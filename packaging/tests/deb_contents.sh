#!/bin/bash
# Checks the control fields and the file list of the Debian package built by deb_build.sh.
# Usage: deb_contents.sh OUT_DIR NAME VERSION MAINTAINER LIBC_ONLY(yes|no) FILE...
# (files relative to /usr)
set -euo pipefail

out=$1 name=$2 version=$3 maintainer=$4 libc_only=$5
shift 5
command -v dpkg-deb >/dev/null || {
    echo "SKIPPED: dpkg-deb is not installed"
    exit 77
}
deb=$(find "$out" -maxdepth 1 -name '*.deb' | head -1)
[[ -n $deb ]] || {
    echo "FAIL: no package in $out (packaging.deb_build must run first)"
    exit 1
}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
field() { dpkg-deb -f "$deb" "$1"; }

echo "== $(basename "$deb")"
dpkg-deb -f "$deb"
[[ $(basename "$deb") == "${name}_${version}_$(field Architecture).deb" ]] ||
    fail "file name $(basename "$deb")"
[[ $(field Package) == "$name" ]] || fail "Package is $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version), expected $version"
[[ $(field Maintainer) == "$maintainer" ]] || fail "Maintainer is $(field Maintainer)"
[[ $(field Section) == admin ]] || fail "Section is $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority is $(field Priority)"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
if [[ $libc_only == yes ]]; then
    [[ $depends =~ ^libc6\ \(\>=\ [0-9][0-9.]*\)$ ]] ||
        fail "Depends is [$depends], expected the C library only"
else
    [[ $depends == *libc6* ]] || fail "Depends [$depends] lacks the C library"
fi

# The file list: exactly the expected files, owned by root.
listing=$(dpkg-deb -c "$deb")
echo "$listing"
expected=$(printf './usr/%s\n' "$@" | sort)
actual=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
if [[ $expected != "$actual" ]]; then
    fail "packaged files differ from the expected list"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /' || true
fi
! awk '{ print $2 }' <<<"$listing" | grep -qv '^root/root$' || fail "files not owned by root"

# Contents: manual pages compressed, programs executable and stripped.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for file in "$@"; do
    path=$tree/usr/$file
    case $file in
        */man/man*/*.gz) gzip -t "$path" 2>/dev/null || fail "$file is not gzip'd" ;;
        sbin/* | bin/*)
            [[ -x $path ]] || fail "$file is not executable"
            if command -v file >/dev/null; then
                file "$path" | grep -q ', stripped' || fail "$file is not stripped"
            fi
            ;;
    esac
done

((failures == 0)) || exit 1
echo "package contents ok"
