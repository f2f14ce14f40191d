#!/bin/bash
# Builds the Debian package of a configured and built tree with CPack, into a folder of its own.
# Usage: deb_build.sh BUILD_DIR OUT_DIR
set -euo pipefail

build=$1 out=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || {
        echo "SKIPPED: $tool is not installed (scripts/install-deps installs it)"
        exit 77
    }
done

rm -rf "$out"
mkdir -p "$out"
if ! cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
debs=("$out"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || {
    cat "$out/cpack.log"
    echo "FAIL: expected one .deb in $out, found: ${debs[*]}"
    exit 1
}
echo "built ${debs[0]##*/}"
