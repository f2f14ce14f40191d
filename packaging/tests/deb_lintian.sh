#!/bin/bash
# Runs lintian on the Debian package built by deb_build.sh; any error fails the test, warnings
# are shown.
# Usage: deb_lintian.sh OUT_DIR
set -euo pipefail

out=$1
command -v lintian >/dev/null || {
    echo "SKIPPED: lintian is not installed (scripts/install-deps installs it)"
    exit 77
}
deb=$(find "$out" -maxdepth 1 -name '*.deb' | head -1)
[[ -n $deb ]] || {
    echo "FAIL: no package in $out (packaging.deb_build must run first)"
    exit 1
}
status=0
lintian --fail-on error --display-info "$deb" || status=$?
if ((status)); then
    echo "FAIL: lintian reports errors for $(basename "$deb")"
    exit 1
fi
echo "lintian: no error"
