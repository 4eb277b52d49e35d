#!/usr/bin/env bash
# Runs every check of the project: builds, tests, and the steps in test.d/
# in name order.  Each step installs what it builds and runs (Debian
# packages) before it uses it, so that each also runs alone.
#   INKBAND_WERROR=ON   warnings are errors (CI sets it)
#   INKBAND_ONLY=NAME   run only the test.d step whose name contains NAME
set -euo pipefail
source "$(dirname "$0")/lib.sh"
status=0
for step in "$INKBAND_ROOT"/scripts/test.d/*.sh; do
    name=$(basename "$step" .sh)
    if [ -n "${INKBAND_ONLY:-}" ] && [[ "$name" != *"$INKBAND_ONLY"* ]]; then
        continue
    fi
    echo "==== $name" >&2
    start=$(date +%s)
    if bash "$step"; then
        echo "==== $name: passed ($(( $(date +%s) - start )) s)" >&2
    else
        echo "==== $name: FAILED" >&2
        status=1
    fi
done
exit $status
