#!/usr/bin/env bash
# The demonstration: runs each section of tools/demo.d/ in name order on synthetic sites made by
# the project's simulator. Output files go to out/demo/ (or $VEXO_DEMO_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
export VEXO_BUILD=$build
export VEXO=$build/bin/vexo
export VEXO_DEMO_DIR=${VEXO_DEMO_DIR:-$(cd "$here/.." && pwd)/out/demo}
mkdir -p "$VEXO_DEMO_DIR"
for section in "$here"/demo.d/*.sh; do
    [ -f "$section" ] || continue
    bash "$section"
done
echo
echo "Demo files are in $VEXO_DEMO_DIR"
