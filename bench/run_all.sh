#!/usr/bin/env bash
# Runs every benchmark area: bench/<area>/run.sh BUILD_DIR, in name order. Each prints its own
# figures and the ratios against its peers measured in the same run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
shift || true
rc=0
for script in "$here"/*/run.sh; do
    [ -x "$script" ] || continue
    area=$(basename "$(dirname "$script")")
    printf '\n=== bench: %s ===\n' "$area"
    "$script" "$build" "$@" || { echo "bench $area failed" >&2; rc=1; }
done
exit $rc
